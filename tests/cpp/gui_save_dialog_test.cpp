// The save dialog under the X display, driven with xdotool: the start folder and proposed name, the
// default extension, cancelling, and the chosen path admitted for writing. The main loop runs in
// the test; the dialog has no owner window here.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "service_harness.hpp"
#include "services/dialog_options.hpp"
#include "services/service.hpp"

// Last: Xlib's macros (None, Bool, Status …) clash with the headers above.
#include <gdk/gdkx.h>

namespace fs = std::filesystem;
using namespace meridot;
using namespace meridot::testing;

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Keys for the dialog once it is visible (xdotool types ASCII reliably, other letters not).
struct Keys {
  std::optional<std::string> typed;  // select all, then type this, then Return
  bool cancel = false;               // Escape
};

// What the main loop sees of the windows that carry the dialog's title, for the thread that drives
// them: the main loop updates it, the driver waits on it.
class DialogWatch {
 public:
  struct Seen {
    unsigned long xid = 0;
    bool active = false;               // it has the keyboard focus
    std::optional<std::string> entry;  // the text of its focused entry, if an entry has the focus
    bool can_accept = false;           // its default button takes Return (the chooser enables it
                                       // a moment after a name is typed into an empty field)
  };

  explicit DialogWatch(std::string title) : title_(std::move(title)) {}
  const std::string& title() const { return title_; }

  // On the main loop's thread: the mapped windows with the title.
  void look() {
    std::vector<Seen> seen;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* window = GTK_WINDOW(l->data);
      const char* title = gtk_window_get_title(window);
      if (!title || title_ != title || !gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
      Seen one;
      one.xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
      one.active = gtk_window_is_active(window);
      GtkWidget* focus = gtk_window_get_focus(window);
      if (focus && GTK_IS_ENTRY(focus)) one.entry = gtk_entry_get_text(GTK_ENTRY(focus));
      GtkWidget* accept = gtk_window_get_default_widget(window);
      one.can_accept = accept && gtk_widget_is_sensitive(accept);
      seen.push_back(std::move(one));
    }
    g_list_free(all);
    std::lock_guard lock(mu_);
    seen_ = std::move(seen);
  }

  std::vector<Seen> windows() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::optional<Seen> window(unsigned long xid) const {
    for (const auto& w : windows())
      if (w.xid == xid) return w;
    return std::nullopt;
  }

 private:
  const std::string title_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

constexpr std::chrono::seconds kDialogLimit{30};

// One step: waits until the dialog's one window is shown and the X server lists it, gives it the
// focus and waits until it has it, sends the keys (before Return, waits until the entry shows what
// was typed and the default button takes it), then waits until the window is gone.
void drive_dialog(const DialogWatch& watch, const Keys& keys) {
  const std::string x = "xdotool ";
  unsigned long xid = 0;
  bool shown = eventually(
      [&] {
        auto windows = watch.windows();
        if (windows.size() != 1) return false;
        xid = windows[0].xid;
        std::string search = x + "search --onlyvisible --name " + shell_quote("^" + watch.title() + "$");
        std::istringstream listed(output_of(search));
        for (unsigned long id; listed >> id;)
          if (id == xid) return true;
        return false;
      },
      kDialogLimit);
  if (!shown) return;  // the answer tells what went wrong
  std::system((x + "windowfocus --sync " + std::to_string(xid) + " >/dev/null 2>&1").c_str());
  eventually(
      [&] {
        auto w = watch.window(xid);
        return w && w->active && (keys.cancel || w->entry);
      },
      kDialogLimit);
  if (keys.cancel) {
    std::system((x + "key Escape").c_str());
  } else {
    if (keys.typed) {
      std::system((x + "key ctrl+a").c_str());
      std::system((x + "type --delay 30 " + shell_quote(*keys.typed)).c_str());
    }
    eventually(
        [&] {
          auto w = watch.window(xid);
          return w && w->can_accept && (!keys.typed || w->entry == keys.typed);
        },
        kDialogLimit);
    std::system((x + "key Return").c_str());
  }
  eventually([&] { return !watch.window(xid); }, kDialogLimit);
}

class GuiSaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    char tmpl[] = "/tmp/meridot-save-XXXXXX";
    folder_ = mkdtemp(tmpl);
    ASSERT_TRUE(service_->setup(env_).ok());
    service_->register_commands(d_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Opens the dialog through the service, drives it from another thread, runs the main loop until
  // the answer has come and the driver is done.
  Reply save(Json options, const Keys& keys) { return save(std::move(options), std::vector<Keys>{keys}); }

  Reply save(Json options, const std::vector<Keys>& steps) {
    static int count = 0;
    std::string title = "Meridot save test " + std::to_string(++count);
    options["title"] = title;
    std::optional<Reply> answer;
    d_.dispatch(json_call("dialog.save", {{"options", options}}), [&answer](Reply r) { answer = std::move(r); });
    // The handler only opened the dialog; the loop is free meanwhile.
    EXPECT_FALSE(answer.has_value());
    DialogWatch watch(title);
    std::atomic<bool> driven = false;
    std::thread driver([&] {
      for (const auto& keys : steps) drive_dialog(watch, keys);
      driven = true;
    });
    eventually(
        [&] {
          g_main_context_iteration(nullptr, FALSE);
          watch.look();
          return answer && driven;
        },
        std::chrono::seconds(60));
    driver.join();
    return answer ? std::move(*answer) : Reply(fail("the dialog did not answer"));
  }

  std::string folder_;
  PermissionSet set_ = grant({{"dialog.save", 0}});
  WorkerPool pool_{1};
  Dispatcher d_{set_, pool_};
  ResourceTable resources_;
  PickedPaths picked_;
  ServiceEnv env_{{}, resources_, picked_, pool_, "meridot://localhost", "Meridot/0.1.2"};
  std::unique_ptr<Service> service_ = make_dialog_service();
};

Json pdf_filter() { return Json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}}); }

void expect_path(const Reply& r, const std::string& path) {
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->json, Json(path));
}

}  // namespace

TEST_F(GuiSaveDialog, TypedNameWithoutExtensionGetsTheFirstFiltersExtension) {
  auto r = save({{"defaultPath", folder_ + "/report.pdf"}, {"filters", pdf_filter()}}, Keys{"report 50-04"});
  expect_path(r, folder_ + "/report 50-04.pdf");
  EXPECT_TRUE(picked_.contains(folder_ + "/report 50-04.pdf"));
}

TEST_F(GuiSaveDialog, FolderAndNameSplitOnEitherSeparatorAndTheNameIsProposed) {
  auto r = save({{"defaultPath", folder_ + "\\Отчёт.pdf"}, {"filters", pdf_filter()}}, Keys{});
  expect_path(r, folder_ + "/Отчёт.pdf");
  EXPECT_EQ(picked_.snapshot(), std::vector<std::string>{folder_ + "/Отчёт.pdf"});
}

TEST_F(GuiSaveDialog, ExistingFolderIsTheStartAndATypedExtensionStays) {
  Json csv = Json::array({{{"name", "CSV"}, {"extensions", {"csv"}}}});
  auto r = save({{"defaultPath", folder_}, {"filters", csv}}, Keys{"itog.txt"});
  expect_path(r, folder_ + "/itog.txt");
}

TEST_F(GuiSaveDialog, CancelAnswersNullAndAdmitsNothing) {
  auto r = save({{"defaultPath", folder_ + "/report.pdf"}, {"filters", pdf_filter()}}, Keys{std::nullopt, true});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->json.is_null());
  EXPECT_TRUE(picked_.snapshot().empty());
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(GuiSaveDialog, AddedExtensionNamingAnExistingFileAsksBeforeReplacingIt) {
  { std::ofstream(folder_ + "/report.pdf") << "keep"; }
  // "report" becomes report.pdf, which exists: the question comes; refusing it brings the chooser back.
  auto r = save({{"defaultPath", folder_ + "/new.pdf"}, {"filters", pdf_filter()}},
                std::vector<Keys>{Keys{"report"}, Keys{std::nullopt, true}, Keys{"other"}});
  expect_path(r, folder_ + "/other.pdf");
  std::ifstream kept(folder_ + "/report.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}
