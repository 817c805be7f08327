// Starts one program on the X display and measures it: the time from the start of the process until
// its window first shows the UI drawn by the document's script (a pixel of the brand colour), and
// the proportional set size of the process and all its descendants (the web view's processes) a
// moment later. Then closes the window as a window manager would. A benchmark build of the program
// writes "bench-mark script <ms since the epoch>" to standard error when its document's script is
// about to run; the probe reads the program's standard error for it and passes the rest on.
//
//   startup_probe [--settle-ms N] [--timeout-ms N] [--interval-ms N] -- command [args…]
// prints: window_ms=… web_ms=… script_ms=… mark_ms=… pss_kib=… anon_kib=… and the PSS of each
// process as name=KiB (script_ms is -1 without the mark)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Lines of the program's standard error: marks are taken, the rest passed on.
class MarkReader {
 public:
  explicit MarkReader(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  // Reads what has arrived; the script mark, in ms since the epoch, once seen.
  void poll() {
    char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      pending_.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
        std::string line = pending_.substr(0, end);
        if (line.rfind("bench-mark script ", 0) == 0)
          script_epoch_ms = std::atof(line.c_str() + 18);
        else
          std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  }
  std::optional<double> script_epoch_ms;

 private:
  int fd_;
  std::string pending_;
};

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The brand colour of the stylesheet, #2d8a3e; a little slack for blending.
constexpr int kBrand[3] = {0x2d, 0x8a, 0x3e};
constexpr int kSlack = 6;

struct Options {
  int settle_ms = 2000;
  int timeout_ms = 30000;
  int interval_ms = 20;
  std::vector<char*> command;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (a == "--settle-ms")
      o.settle_ms = std::atoi(argv[++i]);
    else if (a == "--timeout-ms")
      o.timeout_ms = std::atoi(argv[++i]);
    else if (a == "--interval-ms")
      o.interval_ms = std::atoi(argv[++i]);
    else
      return std::nullopt;
  }
  for (++i; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty()) return std::nullopt;
  o.command.push_back(nullptr);
  return o;
}

std::optional<long> cardinal(Display* d, Window w, Atom prop) {
  Atom actual;
  int format;
  unsigned long n = 0, rest = 0;
  unsigned char* data = nullptr;
  std::optional<long> v;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &actual, &format, &n, &rest, &data) == Success && data &&
      n == 1)
    std::memcpy(&v.emplace(), data, sizeof(long));
  if (data) XFree(data);
  return v;
}

// The largest mapped window of the process.
std::optional<Window> window_of(Display* d, pid_t pid) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::optional<Window> best;
  long best_area = 0;
  std::vector<Window> todo{DefaultRootWindow(d)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && cardinal(d, w, pid_atom) == pid &&
        long(a.width) * a.height > best_area) {
      best = w;
      best_area = long(a.width) * a.height;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      todo.insert(todo.end(), children, children + n);
      if (children) XFree(children);
    }
  }
  return best;
}

int channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  return static_cast<int>((pixel & mask) >> shift) * 255 / static_cast<int>(mask >> shift);
}

bool shows_brand_colour(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  bool hit = false;
  for (int y = 0; y < img->height && !hit; y += 2) {
    for (int x = 0; x < img->width && !hit; x += 2) {
      unsigned long p = XGetPixel(img, x, y);
      int c[3] = {channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask)};
      hit = std::abs(c[0] - kBrand[0]) <= kSlack && std::abs(c[1] - kBrand[1]) <= kSlack &&
            std::abs(c[2] - kBrand[2]) <= kSlack;
    }
  }
  XDestroyImage(img);
  return hit;
}

// The process and every descendant, from the parent ids in /proc.
std::set<pid_t> tree_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) children.emplace(ppid, std::stoi(name));
  }
  std::set<pid_t> out{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it)
      if (out.insert(it->second).second) todo.push_back(it->second);
  }
  return out;
}

// The start time of a process, in clock ticks since boot (field 22 of its stat).
long long start_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  long long ticks = -1;
  rest >> ticks;
  return ticks;
}

// PSS, and its anonymous part (heaps, stacks: what no file backs), from smaps_rollup.
struct Memory {
  long pss_kib = 0, anon_kib = 0;
};
Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* key) {
      return line.rfind(key, 0) == 0 ? std::atol(line.c_str() + std::strlen(key)) : 0;
    };
    m.pss_kib += value("Pss:");
    m.anon_kib += value("Pss_Anon:");
  }
  return m;
}

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  for (char& c : name)
    if (c == ' ' || c == '=') c = '_';
  return name;
}

void close_window(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

bool wait_end(pid_t pid, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  int status;
  while (Clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = parse(argc, argv);
  if (!opts) {
    std::fprintf(stderr,
                 "usage: startup_probe [--settle-ms N] [--timeout-ms N] [--interval-ms N] -- command [args…]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "startup_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while we look

  int err_pipe[2];
  if (pipe(err_pipe) != 0) {
    std::fprintf(stderr, "startup_probe: no pipe\n");
    return 2;
  }
  auto start = Clock::now();
  double start_epoch = epoch_ms();
  pid_t pid = fork();
  if (pid == 0) {
    // The programs' own output (the log on standard output) is no part of the measure.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execvp(opts->command[0], opts->command.data());
    _exit(127);
  }

  close(err_pipe[1]);
  MarkReader marks(err_pipe[0]);
  auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  std::optional<Window> win;
  double window_ms = 0;
  std::optional<double> mark_ms;
  auto deadline = start + std::chrono::milliseconds(opts->timeout_ms);
  while (!mark_ms && Clock::now() < deadline) {
    marks.poll();
    if (!win && (win = window_of(d, pid))) window_ms = since_start();
    if (win && shows_brand_colour(d, *win))
      mark_ms = since_start();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(opts->interval_ms));
  }

  int code = 0;
  if (mark_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(opts->settle_ms));
    marks.poll();
    double script_ms = marks.script_epoch_ms ? *marks.script_epoch_ms - start_epoch : -1;
    Memory total;
    std::string parts;
    long long web_ticks = -1;
    for (pid_t p : tree_of(pid)) {
      Memory m = memory_of(p);
      total.pss_kib += m.pss_kib;
      total.anon_kib += m.anon_kib;
      parts += " " + comm(p) + "=" + std::to_string(m.pss_kib);
      if (comm(p).rfind("WebKitWebProces", 0) == 0) web_ticks = start_ticks(p);
    }
    // When the web process started, counted from the program's own start.
    double web_ms = web_ticks < 0 ? -1 : (web_ticks - start_ticks(pid)) * 1000.0 / sysconf(_SC_CLK_TCK);
    std::printf("window_ms=%.0f web_ms=%.0f script_ms=%.0f mark_ms=%.0f pss_kib=%ld anon_kib=%ld%s\n", window_ms,
                web_ms, script_ms, *mark_ms, total.pss_kib, total.anon_kib, parts.c_str());
  } else {
    std::fprintf(stderr, "startup_probe: no UI within %d ms (%s)\n", opts->timeout_ms,
                 win ? "window without the UI" : "no window");
    code = 1;
  }

  if (win) close_window(d, *win);
  if (!wait_end(pid, 5s)) {
    kill(pid, SIGTERM);
    if (!wait_end(pid, 2s)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  marks.poll();
  XCloseDisplay(d);
  return code;
}
