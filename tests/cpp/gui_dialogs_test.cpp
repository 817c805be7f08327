// The dialogs under the X display, driven with xdotool: the save dialog's start folder and proposed
// name, the default extension, cancelling, and the chosen path admitted for writing; the message
// dialog. The commands are dispatched from the thread that runs the main loop or from a worker; the
// dialogs are shown on the loop's thread either way. The main loop runs in the test; the dialogs
// have no owner window here.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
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
    std::optional<std::string> text;   // a message dialog's text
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
      if (GTK_IS_MESSAGE_DIALOG(window)) {
        g_autofree gchar* text = nullptr;
        g_object_get(window, "text", &text, nullptr);
        one.text = text ? text : "";
      }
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

// The threads on which windows were shown, by title: an emission hook on GtkWidget::show runs on
// the thread that calls gtk_widget_show.
class ShowThreads {
 public:
  ShowThreads() {
    window_class_ = g_type_class_ref(GTK_TYPE_WINDOW);  // the signal exists once the class does
    signal_ = g_signal_lookup("show", GTK_TYPE_WIDGET);
    hook_ = g_signal_add_emission_hook(signal_, 0, on_show, this, nullptr);
  }
  ~ShowThreads() {
    g_signal_remove_emission_hook(signal_, hook_);
    g_type_class_unref(window_class_);
  }
  ShowThreads(const ShowThreads&) = delete;
  ShowThreads& operator=(const ShowThreads&) = delete;

  std::vector<std::thread::id> of(const std::string& title) const {
    std::lock_guard lock(mu_);
    auto it = shown_.find(title);
    return it == shown_.end() ? std::vector<std::thread::id>{} : it->second;
  }

 private:
  static gboolean on_show(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* self = static_cast<ShowThreads*>(data);
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(object)) {
      const char* title = gtk_window_get_title(GTK_WINDOW(object));
      std::lock_guard lock(self->mu_);
      self->shown_[title ? title : ""].push_back(std::this_thread::get_id());
    }
    return TRUE;  // stays for the next emission
  }

  gpointer window_class_ = nullptr;
  guint signal_ = 0;
  gulong hook_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::thread::id>> shown_;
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

// Where a command is dispatched from: the thread that runs the main loop, inside a turn of the loop
// as the calls scheme dispatches, or a worker thread while the loop runs.
enum class From { Loop, Worker };

const char* name_of(From from) { return from == From::Loop ? "the loop's thread" : "a worker thread"; }

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    shown_.emplace();
    char tmpl[] = "/tmp/meridot-save-XXXXXX";
    folder_ = mkdtemp(tmpl);
    for (auto& service : services_) {
      ASSERT_TRUE(service->setup(env_).ok()) << service->name();
      service->register_commands(d_);
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Opens the dialog through the service, drives it from another thread, runs the main loop until
  // the answer has come and the driver is done.
  Reply save(Json options, const Keys& keys, From from = From::Loop) {
    return save(std::move(options), std::vector<Keys>{keys}, from);
  }

  Reply save(Json options, const std::vector<Keys>& steps, From from = From::Loop) {
    static int count = 0;
    std::string title = "Meridot save test " + std::to_string(++count);
    options["title"] = title;
    Reply r = run(json_call("dialog.save", {{"options", options}}), title, steps, from);
    // The handler only opened the dialog; the loop was free meanwhile.
    if (from == From::Loop) {
      EXPECT_EQ(answered_at_dispatch_, false);
    }
    return r;
  }

  // Dispatches the call from the given thread, drives the dialog titled so from another one, runs
  // the main loop until the answer has come and the driver is done; every window with the title
  // was shown on the loop's thread.
  Reply run(Call call, const std::string& title, const std::vector<Keys>& steps, From from) {
    auto answer = std::make_shared<std::promise<Reply>>();
    std::future<Reply> answered = answer->get_future();
    ReplyFn reply = [answer](Reply r) { answer->set_value(std::move(r)); };
    auto has_answer = [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    answered_at_dispatch_.reset();
    last_seen_ = {};
    if (from == From::Loop) {
      // Holding the loop's context, as the loop does while it runs the calls scheme's handler.
      GMainContext* loop = g_main_context_default();
      EXPECT_TRUE(g_main_context_acquire(loop));
      d_.dispatch(std::move(call), reply);
      answered_at_dispatch_ = has_answer();
      g_main_context_release(loop);
    } else {
      pool_.post([this, call, reply]() mutable { d_.dispatch(std::move(call), std::move(reply)); });
    }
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
          if (watch.windows().size() == 1) last_seen_ = watch.windows()[0];
          return has_answer() && driven;
        },
        std::chrono::seconds(60));
    driver.join();
    auto threads = shown_->of(title);
    EXPECT_FALSE(threads.empty()) << "no window titled " << title << " was shown";
    for (auto id : threads) EXPECT_EQ(id, loop_thread_) << title << " shown off the loop's thread";
    return has_answer() ? answered.get() : Reply(fail("the dialog did not answer"));
  }

  // Writes text to the path through the file service, as the document does with a chosen path.
  Reply write_text(const std::string& path, const std::string& text) {
    std::promise<Reply> done;
    auto written = done.get_future();
    d_.dispatch(Call{"fs.write_text_file", main_window(), true, bytes_of(text), {{"path", path}}},
                [&done](Reply r) { done.set_value(std::move(r)); });
    if (written.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer in 30 s");
    return written.get();
  }

  const std::thread::id loop_thread_ = std::this_thread::get_id();
  std::optional<ShowThreads> shown_;
  DialogWatch::Seen last_seen_;               // the dialog as the loop last saw it while it was shown
  std::optional<bool> answered_at_dispatch_;  // whether a dispatch from the loop's thread answered at once
  std::string folder_;
  PermissionSet set_ = grant({{"dialog.save", 0}, {"dialog.message", 0}, {"fs.write_text_file", 0}});
  WorkerPool pool_{1};
  Dispatcher d_{set_, pool_};
  ResourceTable resources_;
  PickedPaths picked_;
  ServiceEnv env_{{}, resources_, picked_, pool_, "meridot://localhost", "Meridot/0.1.2"};
  std::unique_ptr<Service> services_[2] = {make_dialog_service(), make_fs_service()};
};

class GuiSaveDialog : public DialogTest {};
class GuiMessageDialog : public DialogTest {};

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

TEST_F(GuiSaveDialog, FromAWorkerThreadTheChosenPathIsAnsweredAndWritable) {
  const std::string path = folder_ + "/report 50-04.pdf";
  auto r = save({{"defaultPath", folder_ + "/report.pdf"}, {"filters", pdf_filter()}}, Keys{"report 50-04"},
                From::Worker);
  expect_path(r, path);
  auto written = write_text(path, "%PDF-1.7");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(path), "%PDF-1.7");
}

TEST_F(GuiMessageDialog, ShowsTheTextUnderItsTitleFromEitherThread) {
  for (From from : {From::Loop, From::Worker}) {
    SCOPED_TRACE(name_of(from));
    const std::string title = std::string("Meridot message from ") + name_of(from);
    const std::string text = "Выгрузка 50:04 завершена";
    auto r = run(json_call("dialog.message", {{"message", text}, {"title", title}}), title,
                 {Keys{std::nullopt, true}}, from);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->json.is_null());
    EXPECT_EQ(last_seen_.text, text);
  }
}
