// Writes the nine colour lookup tables of the folder "GliskFilterResource" at build time: each a
// 512 × 512 RGBA PNG of 64 tiles of 64 × 64 (tile n = blue level n at column n mod 8, row n / 8;
// red along x and green along y inside a tile). "white.png" is the identity; the others are
// fixed colour grades.
//
// Usage: glisklookups <output folder>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Channels run from 0 to 1 on input. A grade may return values outside that range, since
// writeTable clamps them before storing.
struct Rgb {
  double r, g, b;
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// The weights add up to 1, so a grey keeps its value: 0.5 in all three channels gives 0.5.
double luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

Rgb identity(Rgb c) { return c; }
Rgb freshGrade(Rgb c) { return {c.r * 0.95 + 0.01, c.g * 0.98 + 0.03, c.b * 1.04 + 0.04}; }
Rgb romanticGrade(Rgb c) { return {c.r * 1.05 + 0.03, c.g * 0.96 + 0.01, c.b * 1.0 + 0.03}; }
// Shrinks the contrast around the middle to 85 % and lifts the result by 0.04, so black becomes
// 0.115 and white 0.965.
Rgb softGrade(Rgb c) {
  auto f = [](double v) { return 0.5 + (v - 0.5) * 0.85 + 0.04; };
  return {f(c.r), f(c.g), f(c.b)};
}
Rgb pinkGrade(Rgb c) { return {c.r + 0.08 * (1 - c.r), c.g * 0.97, c.b + 0.05 * (1 - c.b)}; }
// Blends 40 % of the colour with 60 % of its sepia tone. White gives a sepia red of 1.351 and a
// blended red of about 1.21, which relies on the clamp in writeTable.
Rgb nostalgicGrade(Rgb c) {
  const Rgb sepia{0.393 * c.r + 0.769 * c.g + 0.189 * c.b, 0.349 * c.r + 0.686 * c.g + 0.168 * c.b,
                  0.272 * c.r + 0.534 * c.g + 0.131 * c.b};
  return {c.r * 0.4 + sepia.r * 0.6, c.g * 0.4 + sepia.g * 0.6, c.b * 0.4 + sepia.b * 0.6};
}
Rgb blueGrade(Rgb c) { return {c.r * 0.9, c.g * 0.97 + 0.01, c.b * 1.08 + 0.05}; }
Rgb coolGrade(Rgb c) { return {c.r * 0.9, c.g * 1.03 + 0.02, c.b * 1.06 + 0.04}; }
// Pulls each channel a fifth of the way to the luma, then squeezes the range to 0.1 to 0.95. White
// ends at 0.95, 0.96 and 0.97.
Rgb japaneseGrade(Rgb c) {
  const double y = luma(c);
  auto f = [y](double v) { return 0.1 + 0.85 * (v * 0.8 + y * 0.2); };
  return {f(c.r), f(c.g) + 0.01, f(c.b) + 0.02};
}

struct Table {
  const char* file;
  Rgb (*grade)(Rgb);
};

// The file names must match kLookupStyleFiles in GliskFilter.cc, which is how a style number finds
// its table.
const Table kTables[] = {
    {"white.png", identity},    {"qingxin.png", freshGrade},  {"langman.png", romanticGrade},
    {"weimei.png", softGrade},  {"fennen.png", pinkGrade},    {"huaijiu.png", nostalgicGrade},
    {"landiao.png", blueGrade}, {"qingliang.png", coolGrade}, {"rixi.png", japaneseGrade},
};

bool writeTable(const std::string& path, Rgb (*grade)(Rgb)) {
  constexpr int kSide = 512;
  std::vector<unsigned char> rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Example: x = 200, y = 70 lies in column 3 of row 1, so the tile is 11. The position inside
      // it is (8, 6), and the input colour is (8/63, 6/63, 11/63).
      const int tile = (y / 64) * 8 + x / 64;
      // Dividing by 63 rather than 64 lets the last step of each axis reach exactly 1.0, so full
      // red, green and blue have entries of their own.
      const Rgb in{(x % 64) / 63.0, (y % 64) / 63.0, tile / 63.0};
      const Rgb out = grade(in);
      unsigned char* p = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
      p[0] = static_cast<unsigned char>(std::lround(clamp01(out.r) * 255));
      p[1] = static_cast<unsigned char>(std::lround(clamp01(out.g) * 255));
      p[2] = static_cast<unsigned char>(std::lround(clamp01(out.b) * 255));
      p[3] = 255;
    }
  }
  png_image image;
  // libpng's simplified API expects the structure zeroed and its version set before use.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGBA;
  // Written under a temporary name and renamed once complete, so a failed write leaves no
  // half-written table under the final name.
  const std::string temporary = path + ".tmp";
  // The first 0 keeps the samples as they are instead of converting from 16 bits. The second 0 is
  // the row stride and means tightly packed rows.
  if (!png_image_write_to_file(&image, temporary.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "glisklookups: cannot write %s: %s\n", path.c_str(), image.message);
    return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glisklookups <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // The error is not examined here: if the folder cannot be made, the first table fails to open
  // and the program ends with 1.
  std::filesystem::create_directories(folder, error);
  for (const Table& table : kTables) {
    if (!writeTable((folder / table.file).string(), table.grade)) return 1;
  }
  return 0;
}
