// The built program on the X display: its main window (size, place, minimum size, title), the
// document's first-start mark, closing by the window manager's delete request, the start-up
// failure without a local data folder, and the end of its web process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "wait.hpp"
#include "platform/platform.hpp"

// Last: Xlib's macros (None, Bool, Status …) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meridot::testing::eventually;

namespace {

constexpr const char* kTitle = "Meridot — Rovalis";
// The folder name the program uses under the config and data homes; settings.json and
// logs/Meridot.log live below it, and a plain file with this name in the data home blocks
// start-up.
constexpr const char* kIdentifier = "ru.rovalis.meridot";

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, which callers
// treat as "not written yet" (settings, log, /proc entries of processes that have ended).
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary home with the XDG base folders inside it.
struct TempHome {
  fs::path root;
  // On mkdtemp failure root stays empty: tests assert on that, and the destructor then removes
  // nothing. The config, data and cache folders are not created here; only the paths are handed
  // out.
  TempHome() {
    char tmpl[] = "/tmp/meridot-gui-XXXXXX";
    if (mkdtemp(tmpl)) root = tmpl;
  }
  ~TempHome() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    if (!root.empty()) fs::remove_all(root, ec);
  }
  fs::path config() const { return root / "config"; }
  fs::path data() const { return root / "data"; }
  fs::path cache() const { return root / "cache"; }
};

// The built program as a child process with its own home; output goes to files in that home.
class Program {
 public:
  // Everything the child needs (environment array, argv, output paths, working folder) is built
  // before fork, so the child only makes system calls before execve; envp points into env's
  // strings, which the child's copy of memory keeps alive.
  explicit Program(const TempHome& home) : home_(home) {
    std::vector<std::string> env;
    const std::string overridden[] = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="};
    // Drops the test's own HOME and XDG variables, matched with the '=' included, so the four set
    // below are the only ones the program sees.
    for (char** e = environ; *e; ++e) {
      bool skip = false;
      for (const auto& o : overridden) skip = skip || std::strncmp(*e, o.c_str(), o.size()) == 0;
      if (!skip) env.emplace_back(*e);
    }
    env.push_back("HOME=" + home.root.string());
    env.push_back("XDG_CONFIG_HOME=" + home.config().string());
    env.push_back("XDG_DATA_HOME=" + home.data().string());
    env.push_back("XDG_CACHE_HOME=" + home.cache().string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = (home.root / "stdout").string(), err = (home.root / "stderr").string();
    std::string cwd = home.root.string();
    char* argv[] = {const_cast<char*>(MERIDOT_BINARY), nullptr};

    // In the parent pid_ is the child's id, or -1 when fork fails, which started() reports.
    pid_ = fork();
    if (pid_ == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // the failure case aborts
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Any failed setup step ends the child with 127, the same code as a failed execve, so the
      // parent sees an ended program rather than a stray copy of the test.
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
  }
  // A program still running at the end is killed and reaped; one that already ended was reaped by
  // running().
  ~Program() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Polls without blocking; once waitpid has returned the child, its status stays in status_ and
  // ended_ latches, because a second waitpid on a reaped child would fail.
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }
  // The wait status once the process has ended within the limit.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
    if (!eventually([&] { return !running(); }, limit)) return std::nullopt;
    // status_ was filled by the waitpid inside running().
    return status_;
  }
  // Reads the stderr file as it stands, which may still be partial while the program runs.
  std::string err() const { return slurp(home_.root / "stderr"); }

 private:
  const TempHome& home_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// Renders a wait status for failure messages, e.g. an exit with 3 gives "exit code 3", a kill with
// SIGKILL gives "signal 9".
std::string describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A connection to the display, ignoring errors from windows that vanish while they are read.
class XDisplay {
 public:
  XDisplay() : d_(XOpenDisplay(nullptr)) {
    // Xlib's default error handler ends the process; this one ignores errors such as a window
    // destroyed between XQueryTree and a property read, and it applies to the whole process.
    if (d_) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDisplay() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }
  Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

  // The mapped top-level window of the process, found by walking the tree from the root.
  std::optional<Window> window_of(pid_t pid) const {
    // XSync makes the tree walk see every request already sent to the server.
    XSync(d_, False);
    return find(DefaultRootWindow(d_), pid);
  }

  // Xlib hands format-32 properties back as arrays of long, so the first value is a long; a
  // missing property or another type gives nullopt.
  std::optional<long> cardinal(Window w, const char* prop) const {
    auto bytes = property(w, atom(prop), XA_CARDINAL);
    if (bytes.size() < sizeof(long)) return std::nullopt;
    long v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }

  // _NET_WM_NAME, else WM_NAME.
  std::string title(Window w) const {
    auto utf8 = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    XTextProperty tp{};
    if (!XGetWMName(d_, w, &tp) || !tp.value) return {};
    std::string out;
    char** list = nullptr;
    int n = 0;
    // The conversion returns Success, a positive count of characters it could not convert, or a
    // negative error; >= Success accepts a partial conversion.
    if (Xutf8TextPropertyToTextList(d_, &tp, &list, &n) >= Success && n > 0 && list) out = list[0];
    if (list) XFreeStringList(list);
    XFree(tp.value);
    return out;
  }

  struct Geometry {
    int x, y, width, height;
  };
  // XWindowAttributes gives x and y relative to the parent, which may be a window manager frame,
  // so the position comes from translating the window's origin to root coordinates.
  Geometry geometry(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  bool has_delete_protocol(Window w) const {
    Atom* protocols = nullptr;
    int n = 0;
    bool found = false;
    if (XGetWMProtocols(d_, w, &protocols, &n)) {
      for (int i = 0; i < n; ++i) found = found || protocols[i] == atom("WM_DELETE_WINDOW");
      XFree(protocols);
    }
    return found;
  }

  // What a window manager sends when the user closes the window.
  void send_delete(Window w) const {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    // The protocol atom goes in l[0] and the time in l[1]; sent with no event mask, the event
    // reaches only the client that owns the window.
    ev.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }

 private:
  // Reads at most 1024 32-bit units from offset 0 and ignores any rest; when the stored type
  // differs from the one asked for, the result is empty.
  std::vector<unsigned char> property(Window w, Atom prop, Atom type) const {
    Atom actual;
    int format;
    unsigned long n = 0, rest = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    if (XGetWindowProperty(d_, w, prop, 0, 1024, False, type, &actual, &format, &n, &rest, &data) == Success && data &&
        actual == type) {
      // Client-side, format 32 items are longs (8 bytes on 64-bit), while formats 8 and 16 take 1
      // and 2 bytes.
      std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.assign(data, data + n * unit);
    }
    if (data) XFree(data);
    return out;
  }

  // Depth first from the root, stopping at the first match: a viewable window whose _NET_WM_PID
  // equals the pid and whose title is not empty. Under a reparenting window manager the client
  // window sits below its frame and is reached by descending.
  std::optional<Window> find(Window w, pid_t pid) const {
    XWindowAttributes a{};
    if (w != DefaultRootWindow(d_) && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable &&
        cardinal(w, "_NET_WM_PID") == pid && !title(w).empty())
      return w;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> hit;
    for (unsigned i = 0; i < n && !hit; ++i) hit = find(children[i], pid);
    if (children) XFree(children);
    return hit;
  }

  Display* d_;
};

// The first-start mark of the document's script: the stored settings with an installation id.
std::string stored_fingerprint(const fs::path& settings) {
  // Parsing without exceptions turns a missing file or invalid JSON into a discarded value, which
  // fails is_object, so an empty result means no fingerprint stored.
  auto j = nlohmann::json::parse(slurp(settings), nullptr, false);
  if (!j.is_object() || !j.contains("fingerprint") || !j["fingerprint"].is_string()) return {};
  return j["fingerprint"].get<std::string>();
}

TEST(GuiMainWindow, OpensCentredRunsTheDocumentAndClosesWithExitZero) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display (DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "") << ")";
  TempHome home;
  ASSERT_FALSE(home.root.empty());
  Program program(home);
  ASSERT_TRUE(program.started());

  std::optional<Window> win;
  // Stops early when the program ends, so a crash at start-up fails at once with its stderr.
  eventually([&] { return !program.running() || (win = x.window_of(program.pid())).has_value(); }, 20s);
  ASSERT_TRUE(win.has_value()) << "no window; the program " << (program.running() ? "still runs" : "ended")
                               << "; stderr:\n"
                               << program.err();

  EXPECT_EQ(x.title(*win), kTitle);

  int screen_w = DisplayWidth(x.get(), DefaultScreen(x.get()));
  int screen_h = DisplayHeight(x.get(), DefaultScreen(x.get()));
  auto g = x.geometry(*win);
  // The window manager may still be placing and sizing the window; after the limit, the last
  // reading is checked.
  eventually([&] { return (g = x.geometry(*win)).width == 1180 && g.height == 780; }, 2s);
  EXPECT_EQ(g.width, 1180);
  EXPECT_EQ(g.height, 780);
  // On a 1920x1080 screen the centred window is at x = (1920 - 1180) / 2 = 370 and y = (1080 -
  // 780) / 2 = 150; the tolerance of 1 covers an odd remainder.
  EXPECT_NEAR(g.x, (screen_w - g.width) / 2, 1) << "screen " << screen_w << "x" << screen_h;
  EXPECT_NEAR(g.y, (screen_h - g.height) / 2, 1) << "screen " << screen_w << "x" << screen_h;

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.get(), *win, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 900);
  EXPECT_EQ(hints.min_height, 600);
  EXPECT_FALSE(hints.flags & PMaxSize) << "no maximum size";

  fs::path settings = home.config() / kIdentifier / "settings.json";
  // The fresh home has no settings, so a non-empty fingerprint shows the document ran its
  // first-start step.
  bool marked = eventually([&] { return !program.running() || !stored_fingerprint(settings).empty(); }, 10s);
  EXPECT_TRUE(marked && !stored_fingerprint(settings).empty())
      << "the document stored no fingerprint in " << settings << "; stderr:\n"
      << program.err();
  EXPECT_EQ(x.title(*win), kTitle) << "the document reported an error in its title";

  ASSERT_TRUE(program.running()) << "stderr:\n" << program.err();
  ASSERT_TRUE(x.has_delete_protocol(*win));
  x.send_delete(*win);
  auto status = program.wait_for_end(10s);
  ASSERT_TRUE(status.has_value()) << "still running after the delete request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status) << "; stderr:\n" << program.err();
}

TEST(GuiStartup, FailsWithoutWindowWhenTheLocalDataFolderCannotBeMade) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  TempHome home;
  ASSERT_FALSE(home.root.empty());
  fs::create_directories(home.data());
  // A regular file takes the path of the program's data folder, so creating the folder fails.
  std::ofstream(home.data() / kIdentifier) << "in the way";
  Program program(home);
  ASSERT_TRUE(program.started());

  bool window_seen = false;
  eventually(
      [&] {
        // window_seen latches: a window seen once counts even if it is gone by the end.
        window_seen = window_seen || x.window_of(program.pid()).has_value();
        return window_seen || !program.running();
      },
      20s);
  // The loop above already waited, so the zero limit only reads the status; nullopt means the
  // program was still running after 20 seconds.
  auto status = program.wait_for_end(0ms);
  EXPECT_FALSE(window_seen);
  ASSERT_TRUE(status.has_value()) << "the program still runs";
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended normally";

  std::string err = program.err();
  const std::string prefix = "не удалось запустить приложение: ";
  auto at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << "stderr:\n" << err;
  // The detail is the rest of the line after the prefix.
  std::string detail = err.substr(at + prefix.size());
  detail = detail.substr(0, detail.find('\n'));
  EXPECT_FALSE(detail.empty()) << "no detail after the text";
}

// The WebKitWebProcess processes below a process.
std::vector<pid_t> web_processes_below(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> web;
  // First pass: the parent of every process listed in /proc, and the processes whose command line
  // names WebKitWebProcess.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t pid = std::stoi(name);
    std::string stat = slurp(entry.path() / "stat");
    // The command name in stat is in parentheses and may itself hold spaces or ')', so the fields
    // are read after the last ')'; skipping ") " leaves the state and then the parent id.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    if (slurp(entry.path() / "cmdline").find("WebKitWebProcess") != std::string::npos) web.push_back(pid);
  }
  std::vector<pid_t> out;
  // Walks each web process's ancestors up to init; a parent not in the map reads as 0 and ends the
  // walk.
  for (pid_t pid : web)
    for (pid_t p = parent[pid]; p > 1; p = parent[p])
      if (p == root) {
        out.push_back(pid);
        break;
      }
  return out;
}

TEST(GuiWebProcess, AKilledWebProcessIsLoggedAndTheUiRunsAgain) {
  XDisplay x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  // The document asks this server for the stored key's account each time it starts.
  meridot::testing::TestServer api([](const meridot::testing::TestRequest&) {
    meridot::testing::TestResponse res;
    res.headers = {{"Content-Type", "application/json"}};
    res.body = "{}";
    return res;
  });
  auto account_requests = [&] {
    std::size_t n = 0;
    // Each request for the account path adds one.
    for (const auto& r : api.requests()) n += r.target == "/api/public/v1/me";
    return n;
  };
  // The document moves the key into the session's key store; leave none there for the next test.
  struct ClearKey {
    // Runs when the test function returns, after a failed ASSERT too.
    ~ClearKey() { (void)meridot::platform::secret_set(kIdentifier, ""); }
  } clear_key;
  TempHome home;
  ASSERT_FALSE(home.root.empty());
  fs::create_directories(home.config() / kIdentifier);
  // A stored fingerprint means this is not a first start; the key and base point the document at
  // the local server.
  std::ofstream(home.config() / kIdentifier / "settings.json")
      << nlohmann::json{{"fingerprint", "gui-test"}, {"key", "gui-test-key"}, {"base", api.url("")}}.dump();
  Program program(home);
  ASSERT_TRUE(program.started());
  // The first account request shows the document has loaded.
  bool asked = eventually([&] { return !program.running() || account_requests() >= 1; }, 30s);
  ASSERT_TRUE(asked && program.running()) << "stderr:\n" << program.err();

  std::vector<pid_t> web;
  eventually([&] { return !(web = web_processes_below(program.pid())).empty(); }, 5s);
  ASSERT_FALSE(web.empty()) << "no web process below the program";
  for (pid_t pid : web) kill(pid, SIGKILL);

  fs::path log = home.data() / kIdentifier / "logs" / "Meridot.log";
  bool logged =
      eventually([&] { return slurp(log).find("[ERROR] the web process crashed") != std::string::npos; }, 10s);
  EXPECT_TRUE(logged) << slurp(log);
  // A second account request shows the document started again after its web process died.
  bool again = eventually([&] { return !program.running() || account_requests() >= 2; }, 30s);
  EXPECT_TRUE(again && program.running()) << "the document did not start again; stderr:\n" << program.err();
  EXPECT_TRUE(x.window_of(program.pid()).has_value());
}

}  // namespace
