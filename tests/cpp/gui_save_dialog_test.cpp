// The save dialog under the X display, driven with xdotool: the start folder and proposed name, the
// default extension, cancelling, and the chosen path admitted for writing. The main loop runs in
// the test; the dialog has no owner window here.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service_harness.hpp"
#include "services/dialog_options.hpp"
#include "services/service.hpp"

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

void drive_dialog(const std::string& title, const Keys& keys);

void drive_dialogs(const std::string& title, const std::vector<Keys>& steps) {
  for (const auto& keys : steps) {
    drive_dialog(title, keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
}

void drive_dialog(const std::string& title, const Keys& keys) {
  std::string x = "xdotool ";
  std::string find = x + "search --sync --onlyvisible --name " + shell_quote("^" + title + "$") +
                     " windowfocus --sync >/dev/null 2>&1";
  std::system(("timeout 30 " + find).c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (keys.cancel) {
    std::system((x + "key Escape").c_str());
    return;
  }
  if (keys.typed) {
    std::system((x + "key ctrl+a").c_str());
    std::system((x + "type --delay 30 " + shell_quote(*keys.typed)).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::system((x + "key Return").c_str());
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
  // the answer comes.
  Reply save(Json options, const Keys& keys) { return save(std::move(options), std::vector<Keys>{keys}); }

  Reply save(Json options, const std::vector<Keys>& steps) {
    static int count = 0;
    std::string title = "Meridot save test " + std::to_string(++count);
    options["title"] = title;
    std::optional<Reply> answer;
    d_.dispatch(json_call("dialog.save", {{"options", options}}), [&answer](Reply r) { answer = std::move(r); });
    // The handler only opened the dialog; the loop is free meanwhile.
    EXPECT_FALSE(answer.has_value());
    std::thread driver(drive_dialogs, title, steps);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(5000);
    }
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
