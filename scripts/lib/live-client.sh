# Drives the client through a live class as a student does, for the measuring scripts (soak,
# cost); sourced, not run. `live_start` builds and starts the client as scripts/run-client does
# (release build in build-run/, or in LANTREL_RUN_BUILD_DIR when set, its own lantrel-peer on free
# ports, the client on a virtual X display of its own, a fresh home folder); the functions below
# it sign in, join and leave class c-201 with xdotool and look at the teacher's picture.
#
# The caller sets `live_name` (its messages start with it) and runs under `set -euo pipefail`;
# it may set `live_drop` to a grep pattern of teacher-script lines to leave out (for example
# 'LiveCommand_OpenMic', so the student's microphone stays closed).
# After `live_start`: $work (a temporary folder, removed at exit unless LANTREL_LIVE_KEEP=1),
# $client (the lantrel process), $xserver (the Xvfb it draws on, empty when it has a display of
# the caller's), $DISPLAY and $XAUTHORITY.

live_name=${live_name:-live}
live_drop=${live_drop:-}
work=
run_pid=
client=
xserver=
home=

live_finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$work" ] && [ -s "$work/run-client.log" ]; then
    echo "$live_name: the end of scripts/run-client's output:" >&2
    tail -n 20 "$work/run-client.log" >&2
  fi
  if [ -n "$run_pid" ]; then
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$work" ]; then
    if [ "${LANTREL_LIVE_KEEP:-0}" = 1 ]; then
      echo "$live_name: kept $work" >&2
    else
      rm -rf "$work"
    fi
  fi
}

# Starts the peer and the client. Arguments: settings for both as NAME=VALUE (for example
# LANTREL_SETTING_PEER_MEDIA_LOSS_PERCENT=10). The demo teacher plays a copy of
# tests/peer/live/teacher-script.txt without the class's end, so the class runs as long as the
# measurement.
live_start() {
  work=$(mktemp -d -t "lantrel-$live_name.XXXXXX")
  trap live_finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # Free ports, so the run goes beside another run of the client or of the tests.
  local ports
  ports=$(python3 - <<'EOF'
import socket
import random
names = ["WEBAPI_HTTPS_PORT", "WEBAPI_HTTP_PORT", "SSO_PORT", "SSO_HTTP_PORT",
         "LOG_SERVICE_PORT", "ROOM_PORT", "AV_GATEWAY_PORT", "AV_REPORT_PORT",
         "ROLE_CONFIG_PORT", "FALMO_PORT"]
# Picked below the kernel's ephemeral range: a port bind(0) hands out is one an outgoing
# connection of any process may take before the stand-in binds it.
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral_low = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    ephemeral_low = 32768
if not 20001 < ephemeral_low <= 65536:
    ephemeral_low = 32768
def free(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        finally:
            s.close()
    return True
taken = {20164}
for name in names:
    while True:
        port = random.randrange(20000, ephemeral_low)
        if port not in taken and free(port):
            taken.add(port)
            break
    print("LANTREL_SETTING_PEER_%s=%d" % (name, port))
# The data reports' port is fixed: a loopback address of the run's own where it is free.
while True:
    address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255),
                                random.randint(1, 254))
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        t.bind((address, 20164))
        break
    except OSError:
        pass
    finally:
        t.close()
print("LANTREL_SETTING_PEER_DATAREPORT_ADDRESS=%s" % address)
EOF
)
  grep -v 'LiveCommand_ClassIsOver' tests/peer/live/teacher-script.txt |
    { if [ -n "$live_drop" ]; then grep -v -e "$live_drop"; else cat; fi; } \
    >"$work/teacher-script.txt"

  local log="$work/run-client.log"
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANTREL_RUN_HOME="$work/home" $ports \
    LANTREL_SETTING_TEACHER_SCRIPT_FILE="$work/teacher-script.txt" "$@" \
    scripts/run-client >"$log" 2>&1 &
  run_pid=$!

  local line=
  for _ in $(seq 1 12000); do  # the first build may take many minutes
    line=$(grep -m1 '^run-client: no display' "$log" || true)
    [ -n "$line" ] && break
    if ! kill -0 "$run_pid" 2>/dev/null; then
      echo "$live_name: scripts/run-client ended:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ -z "$line" ]; then
    echo "$live_name: scripts/run-client gave no display" >&2
    exit 1
  fi
  DISPLAY=$(sed -n 's/.* DISPLAY=\([^ ]*\) .*/\1/p' <<<"$line")
  XAUTHORITY=$(sed -n 's/.* XAUTHORITY=\([^ ]*\) .*/\1/p' <<<"$line")
  export DISPLAY XAUTHORITY
  for _ in $(seq 1 100); do
    client=$(pgrep -P "$run_pid" -x lantrel || true)
    [ -n "$client" ] && break
    sleep 0.1
  done
  if [ -z "$client" ]; then
    echo "$live_name: no lantrel process under scripts/run-client" >&2
    exit 1
  fi
  xserver=$(pgrep -P "$run_pid" -x Xvfb || true)
}

# The visible window whose title is exactly $1 and whose size is $2 ("WxH"), waited for.
window() {
  local id size
  for _ in $(seq 1 600); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true); do
      size=$(xdotool getwindowgeometry "$id" | sed -n 's/ *Geometry: //p')
      if [ "$size" = "$2" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "$live_name: no window \"$1\" of $2" >&2
  exit 1
}
click() {  # window, x, y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
# Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW); the
# virtual display has no window manager.
close_window() {
  python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
e = ClientMessage()
e.type = 33  # ClientMessage
e.window = int(sys.argv[1])
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.l[1] = 0  # CurrentTime
x.XSendEvent(d, e.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
EOF
}

# The teacher's view in the live window: the first small camera container or the large one
# (window coordinates); the colour bars make it colourful, the empty containers are grey.
teacher_region() {
  local live=$1 grab=$work/probe.png region mean
  import -window "$live" "$grab" 2>/dev/null || return 1
  for region in 320x180+865+15 400x300+440+50; do
    mean=$(convert "$grab" -crop "$region" +repage -colorspace HSL -channel G -separate \
      +channel -format '%[fx:mean]' info:)
    if awk -v m="$mean" 'BEGIN { exit !(m > 0.3) }'; then
      echo "$region"
      return 0
    fi
  done
  return 1
}
# Whether the teacher's picture moves: two grabs of the teacher's own view a second apart differ.
# Only the first small camera container is read: the large container lies over the board, whose
# courseware page is colourful too, and may hold the student's picture. The teacher's view is
# waited for there (up to a minute) while the teacher's camera is maximised.
picture_moves() {
  local live region=320x180+865+15 grab=$work/probe.png mean a b
  live=$(window '学生上课直播' 1200x750)
  for _ in $(seq 1 60); do
    import -window "$live" "$grab" 2>/dev/null || return 1
    mean=$(convert "$grab" -crop "$region" +repage -colorspace HSL -channel G -separate \
      +channel -format '%[fx:mean]' info:)
    if awk -v m="$mean" 'BEGIN { exit !(m > 0.3) }'; then
      a=$(import -window "$live" -crop "$region" +repage rgb:- 2>/dev/null | md5sum)
      sleep 1
      b=$(import -window "$live" -crop "$region" +repage rgb:- 2>/dev/null | md5sum)
      [ "$a" != "$b" ]
      return
    fi
    sleep 1
  done
  return 1
}

# Signs in with the demo account; leaves the home window in $home.
sign_in() {
  local login
  login=$(window Lantrel 400x300)
  click "$login" 230 126  # the user name
  xdotool windowfocus --sync "$login"
  xdotool type --delay 20 13800138000
  click "$login" 230 164  # the password
  xdotool type --delay 20 secret-pass
  click "$login" 200 252  # "登录"
  home=$(window Lantrel 941x650)
  sleep 2
}
# Joins c-201 from the home window's first tab (its third class) and waits (up to two minutes)
# for the teacher's picture.
join_class() {
  click "$home" 100 121  # "在学课程"
  sleep 1
  click "$home" 220 501  # "进入教室" of c-201
  local live
  live=$(window '学生上课直播' 1200x750)
  for _ in $(seq 1 120); do
    live=$(window '学生上课直播' 1200x750)  # made anew while it loads
    teacher_region "$live" >/dev/null && return 0
    sleep 1
  done
  echo "$live_name: the teacher's picture never showed" >&2
  return 1
}
leave_class() {
  close_window "$(window '学生上课直播' 1200x750)"
  home=$(window Lantrel 941x650)
}

# A process's CPU time so far (utime + stime, in clock ticks): of $1, else of the client; and the
# client's resident set in MB.
client_ticks() {
  sed 's/.*) //' "/proc/${1:-$client}/stat" | awk '{ print $12 + $13 }'
}
client_rss_mb() {
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$client/status"
}
