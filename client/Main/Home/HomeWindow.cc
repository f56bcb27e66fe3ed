/*
 * Creates the home window's widgets once, at fixed positions, in the constructor; initUI then
 * gives them the skin's colours and fonts, and the setters fill in what the controller supplies.
 * Clicks go the other way: each handler calls the controller if one is set and otherwise does
 * nothing. The class list is not updated in place: reloadTable builds a new list widget, refills
 * the row vectors and swaps the list in, so a row number is valid for the rows of the latest call.
 * The Qt parents own the widgets, and the pointer members only refer to them.
 */
#include "client/Main/Home/HomeWindow.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <algorithm>

#include "client/Config/Config.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Main/View/ImageLoader.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

namespace {

// The corner radius of 30 in roundPhoto is half of this side; the two must change together for the
// photo to stay a circle.
constexpr int kPhotoSize = 60;

// The path serves both QImage and a style sheet's url(); `name` carries neither folder nor
// extension.
QString homeImagePath(const char* name) {
  return QString::fromStdString(resourcesDir() + "/images/" + name + ".png");
}

// A frame given from the parent's bottom left, placed from its top left.
QRect flipped(int parentHeight, int x, int y, int w, int h) {
  // In a card 120 high, y = 20 and h = 30 give a top of 120 - 20 - 30 = 70, so the button ends 20
  // above the bottom edge.
  return QRect(x, parentHeight - y - h, w, h);
}

// Clips to a rounded square whose radius is half its side, which makes a circle. A null image
// draws nothing and gives a transparent pixmap.
QPixmap roundPhoto(const QImage& image) {
  QPixmap out(kPhotoSize, kPhotoSize);
  // A new pixmap's content is undefined, so the corners outside the clip need this fill to come
  // out transparent.
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, kPhotoSize, kPhotoSize), 30, 30);
  painter.setClipPath(clip);
  // The picture is scaled to the square whatever its proportions: 120 x 60 is drawn at half its
  // width and full height.
  painter.drawImage(QRect(0, 0, kPhotoSize, kPhotoSize), image);
  return out;
}

// The parent owns the label; without text interaction neither links nor text selection react to
// the mouse.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

// An empty `image` leaves the border-image out, and the button shows only its text.
QString buttonCss(const QColor& text, const QString& image) {
  QString css = QStringLiteral("QPushButton { border: none; border-radius: 5px; color: %1; ")
                    .arg(colorCss(text));
  if (!image.isEmpty()) css += QStringLiteral("border-image: url(%1); ").arg(image);
  return css + QStringLiteral("}");
}

}  // namespace

HomeWindow::HomeWindow(platform::NotificationCenter& center, ImageLoader& images)
    : QtWindowView<HomeView>(center, QSize(kWidth, kHeight), QRect(0, 0, kWidth, kHeight),
                             QRect(450, 305, 40, 40)),
      images_(images) {
  QWidget* w = window_.get();
  // Made first because siblings stack in order of creation: the background has to lie beneath the
  // rest.
  backImageView = new QLabel(w);
  backImageView->setGeometry(0, 0, kWidth, kHeight);
  backImageView->setScaledContents(true);
  userImageView = new QLabel(w);
  userImageView->setGeometry(30, 20, kPhotoSize, kPhotoSize);
  userNameLbl = plainLabel(w);
  userNameLbl->setGeometry(104, 24, 400, 26);
  versionLbl = plainLabel(w);
  versionLbl->setGeometry(104, 54, 400, 22);
  logotBtn = new MXButton(w);
  logotBtn->setGeometry(791, 30, 120, 36);

  // The bar spans x 30 to 911, ending level with the logout button (791 + 120). Its own buttons
  // are placed in the bar's coordinates.
  functionView = new QWidget(w);
  functionView->setGeometry(30, 96, 881, 50);
  functionView->setAttribute(Qt::WA_StyledBackground);
  learningBtn = new QPushButton(functionView);
  learningBtn->setGeometry(10, 8, 120, 34);
  learnedBtn = new QPushButton(functionView);
  learnedBtn->setGeometry(140, 8, 120, 34);
  refreshBtn = new QPushButton(QStringLiteral("刷新"), functionView);
  refreshBtn->setGeometry(751, 8, 120, 34);

  contentBackView = new QWidget(w);
  contentBackView->setGeometry(30, 156, 881, 474);
  contentBackView->setAttribute(Qt::WA_StyledBackground);
  scrollView = new QScrollArea(contentBackView);
  scrollView->setGeometry(0, 0, 881, 474);
  // With no frame the full 881 x 474 is left for the list, which reloadTable relies on when it
  // computes sizes from the area's own width and height.
  scrollView->setFrameShape(QFrame::NoFrame);
  scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Shown only when the list overflows; its look comes with the skin (initUI).
  scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  // The close is told at once: a join answered before the close's notification arrives must
  // not open a class, and a close that comes once a class opened still ends the application.
  window_->setWillClose([this] {
    // The member is read when the event comes: the controller attaches after this constructor has
    // run and detaches in its destructor.
    if (controller_) controller_->windowWillClose();
  });
  // With `w` as context the connection ends with the window, so no click reaches a captured `this`
  // after that.
  QObject::connect(logotBtn, &QPushButton::clicked, w, [this] {
    if (controller_) controller_->returnAction();
  });
  QObject::connect(learningBtn, &QPushButton::clicked, w, [this] {
    if (controller_) controller_->changeBookAction(0);
  });
  QObject::connect(learnedBtn, &QPushButton::clicked, w, [this] {
    if (controller_) controller_->changeBookAction(1);
  });
  QObject::connect(refreshBtn, &QPushButton::clicked, w, [this] {
    if (controller_) controller_->refreshData();
  });
}

// The photo's callback captures `this`, so the load must be cancelled under the key setPhotoUrl
// used. The label still exists here, since the base class and its window go after this body.
HomeWindow::~HomeWindow() { images_.cancel(userImageView); }

void HomeWindow::initUI() {
  QtWindow& w = *window_;
  w.setWindowTitle(QStringLiteral("Lantrel"));
  QPalette palette = w.palette();
  palette.setColor(QPalette::Window, toQColor(Config::getDialogPanelColor()));
  w.setPalette(palette);
  w.setAutoFillBackground(true);
  const QString back = QString::fromStdString(Config::getBackgroundImage());
  // With no picture configured the label stays empty and the panel colour set above shows.
  if (!back.isEmpty()) backImageView->setPixmap(QPixmap(back));
  // Pictures take no input (a disabled label would grey its picture).
  backImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
  userImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
  const QString text = colorCss(toQColor(Config::getTextColor()));
  userNameLbl->setFont(labelFont16());
  userNameLbl->setStyleSheet(QStringLiteral("color: %1;").arg(text));
  versionLbl->setFont(labelFont14());
  versionLbl->setStyleSheet(QStringLiteral("color: %1;").arg(text));
  logotBtn->setCornerRadius(5);
  logotBtn->setBackgroundColor(QColor(255, 255, 255, 40));
  logotBtn->setHighlightColor(QColor(255, 255, 255, 90));
  logotBtn->setHighlightTextColor(toQColor(Config::getBtnTextColor()));
  contentBackView->setStyleSheet(QStringLiteral("background-color: %1;")
                                     .arg(colorCss(toQColor(Config::getDialogPanelColor()))));
  // The second selector matches widgets two levels down, where the list sits inside the viewport,
  // so the panel's colour shows through. The scroll bar's rules are joined on because another
  // setStyleSheet call would replace these.
  scrollView->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                           "{ background: rgba(0, 0, 0, 0); }") +
                            scrollBarCss());
  functionView->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.4);"));
  refreshBtn->setStyleSheet(buttonCss(toQColor(Config::getBtnTextColor()), QString()));
  refreshBtn->setFont(labelFont14());
}

void HomeWindow::setUserName(const std::string& text) {
  userNameLbl->setText(QString::fromStdString(text));
}

void HomeWindow::setVersion(const std::string& text) {
  versionLbl->setText(QString::fromStdString(text));
}

// The logo and the loaded photo both pass through here, so both come out round.
void HomeWindow::setPhoto(const QImage& image) { userImageView->setPixmap(roundPhoto(image)); }

// The logo is set before the load starts, so a picture delivered at once is not overwritten by it;
// until one is delivered, the logo stays.
void HomeWindow::setPhotoUrl(const std::string& url) {
  setPhoto(QImage(homeImagePath("logo")));
  images_.load(userImageView, url, [this](const QImage& image) { setPhoto(image); });
}

void HomeWindow::setLogoutTitle(const std::string& text) {
  setBtnCFAWithText(*logotBtn, QString::fromStdString(text), labelFont16(),
                    toQColor(Config::getBtnTextColor()), Qt::AlignCenter);
}

// Changes only the look of the tabs; fetching the list is the controller's part. A value other
// than 0 marks learnedBtn as the chosen one.
void HomeWindow::setSelectedTab(int classType) {
  selectedTab_ = classType;
  const QColor accent = toQColor(orangeColor());
  const QColor text = toQColor(Config::getTextColor());
  setBtnCFAWithText(*learningBtn, QStringLiteral("在学课程"), labelFont14(),
                    classType == 0 ? accent : text, Qt::AlignCenter);
  setBtnCFAWithText(*learnedBtn, QStringLiteral("已学课程"), labelFont14(),
                    classType == 0 ? text : accent, Qt::AlignCenter);
  for (QPushButton* tab : {learningBtn, learnedBtn}) {
    // Appended, since setting a sheet alone would discard what the button already carries.
    tab->setStyleSheet(tab->styleSheet() +
                       QStringLiteral("border: none; background: transparent;"));
  }
}

void HomeWindow::reloadTable(const std::vector<ClassRow>& rows) {
  // These pointers lead into the old list, which is deleted at the end of this method, so they are
  // dropped before the new rows are added.
  joinButtons.clear();
  recordButtons.clear();
  timeLabels.clear();
  emptyRow = nullptr;
  // An empty result still takes one row's height, to hold the message.
  const int count = rows.empty() ? 1 : static_cast<int>(rows.size());
  // The bar takes its room from the list only when the rows overflow the area.
  const bool overflows = count * kRowHeight > scrollView->height();
  // In the area's 474, three rows (390) fit; four (520) overflow, and the bar's width is then
  // taken off the list.
  const int viewport =
      scrollView->width() - (overflows ? scrollView->verticalScrollBar()->sizeHint().width() : 0);
  // A screen 1000 wide limits the rows to 800; one 1920 wide would allow 1536, so there the
  // viewport decides.
  const int width = std::min(static_cast<int>(0.8 * mainScreenSize().width()), viewport);
  // Has no parent yet; setWidget takes ownership below.
  auto* list = new QWidget;
  list->setFixedSize(viewport, count * kRowHeight);
  list->setAttribute(Qt::WA_StyledBackground);
  list->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 0);"));
  const QColor accent = toQColor(orangeColor());
  const QColor text = toQColor(Config::getTextColor());
  const QColor btnText = toQColor(Config::getBtnTextColor());
  if (rows.empty()) {
    emptyRow = plainLabel(list);
    emptyRow->setGeometry(flipped(kRowHeight, 0, 0, width, 120));
    emptyRow->setAlignment(Qt::AlignCenter);
    emptyRow->setText(QString::fromUtf8(HomeWindowController::kEmptyListText));
  }
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    auto* cell = new QWidget(list);
    cell->setGeometry(0, i * kRowHeight, width, kRowHeight);
    auto* card = new QWidget(cell);
    // The top is 130 - 10 - 120 = 0, so the free 10 lie under the card and part it from the next
    // row.
    card->setGeometry(flipped(kRowHeight, 20, 10, width - 20, 120));
    const int cardHeight = 120;
    // A sibling of the labels and buttons, not their parent, so its style sheet does not cascade
    // to them; made first, it lies beneath them.
    auto* panel = new QWidget(card);
    panel->setGeometry(0, 0, card->width(), cardHeight);
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(
        QStringLiteral("background-color: rgba(255, 255, 255, 0.4); border-radius: 5px;"));
    QLabel* time = plainLabel(card);
    time->setGeometry(flipped(cardHeight, 10, cardHeight - 45, 100, 25));
    time->setAlignment(Qt::AlignCenter);
    const QString timeText = QString::fromStdString(rows[i].timeText);
    // Any day text fits its 100-point label: a text wider than the font allows gets a smaller one.
    time->setFont(fontFittingWidth(labelFont14(), timeText, time->width()));
    time->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colorCss(accent)));
    time->setText(timeText);
    QLabel* name = plainLabel(card);
    // Level with the time label at 120 - 75 - 25 = 20. Starting at 120 and 135 narrower than the
    // card, it leaves 15 free on the right.
    name->setGeometry(flipped(cardHeight, 120, cardHeight - 45, card->width() - 135, 25));
    name->setFont(labelFont16());
    name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(text)));
    name->setText(QString::fromStdString(rows[i].name));
    auto* join = new QPushButton(card);
    join->setGeometry(flipped(cardHeight, 120, 20, 100, 30));
    setBtnCFAWithText(*join, QStringLiteral("进入教室"), labelFont14(), btnText, Qt::AlignCenter);
    // Replaces the button's whole style sheet, which is why the text colour is given again.
    join->setStyleSheet(buttonCss(btnText, homeImagePath("login_button1")));
    auto* record = new QPushButton(card);
    record->setGeometry(flipped(cardHeight, 250, 20, 100, 30));
    setBtnCFAWithText(*record, QStringLiteral("课程录像"), labelFont14(), accent, Qt::AlignCenter);
    record->setStyleSheet(buttonCss(accent, QString()));
    // With `list` as context the handler goes when a reload replaces the list, so a captured `i`
    // cannot outlast the rows it counts.
    QObject::connect(join, &QPushButton::clicked, list, [this, i] {
      if (controller_) controller_->joinRoom(i);
    });
    QObject::connect(record, &QPushButton::clicked, list, [this, i] {
      if (controller_) controller_->recordAction(i);
    });
    // One push to each vector per pass keeps an index on the same row in all three and in `rows`.
    timeLabels.push_back(time);
    joinButtons.push_back(join);
    recordButtons.push_back(record);
  }
  // Comes last, with every row in place: a child added to a parent already visible stays hidden
  // until it is shown itself.
  scrollView->setWidget(list);  // deletes the list before
}

}  // namespace lantrel
