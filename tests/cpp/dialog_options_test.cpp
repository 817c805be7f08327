// The save dialog's options as the document sends them, and the default extension.

#include "services/dialog_options.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/save_name.hpp"

namespace fs = std::filesystem;
using namespace meridot;
using platform::FileFilter;
using platform::SaveDialogRequest;

namespace {

// Builds the invocation the document sends for dialog.save, with the key and command set so that
// failure texts name the command `save`.
Invocation save_call(Json args) {
  Invocation inv;
  inv.key = "dialog.save";
  inv.command = "save";
  inv.args = std::move(args);
  return inv;
}

}  // namespace

// The cases show how a default path splits. An existing folder, with or without a trailing slash,
// becomes the start folder with no name. A backslash counts as a separator. A trailing slash on a
// missing folder is dropped. A bare name gives only a name, and an empty path gives neither.
TEST(SaveDialogOptions, DefaultPathGivesStartFolderAndProposedName) {
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/meridot-options-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The folder name has a space and Cyrillic letters, and it exists, so its case expects it to be
  // taken whole as the start folder.
  fs::create_directory(dir + "/Отчёты 2024");
  struct Case {
    std::string path;
    std::optional<std::string> folder, name;
  } cases[] = {
      {dir, dir, std::nullopt},
      {dir + "/", dir + "/", std::nullopt},
      {dir + "/Отчёты 2024", dir + "/Отчёты 2024", std::nullopt},
      {dir + "/Отчёты 2024/report.pdf", dir + "/Отчёты 2024", "report.pdf"},
      {dir + "\\report.pdf", dir, "report.pdf"},
      {dir + "/missing\\deeper/report.pdf", dir + "/missing/deeper", "report.pdf"},
      {"/report.pdf", "/", "report.pdf"},
      {"report.pdf", std::nullopt, "report.pdf"},
      {"Выгрузка 50:04.csv", std::nullopt, "Выгрузка 50:04.csv"},
      {dir + "/missing/", dir + "/missing", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // Each case fills a fresh request, so no field carries over from the case before it.
  for (const auto& c : cases) {
    SaveDialogRequest r;
    apply_default_path(c.path, r);
    EXPECT_EQ(r.start_folder, c.folder) << c.path;
    EXPECT_EQ(r.file_name, c.name) << c.path;
  }
  // Only EXPECT checks come before this, so the removal runs even when a case fails.
  fs::remove_all(dir);
}

// Extensions are kept as given, including "pdf" beside "PDF" and the "*" entry. A bare default
// name fills only file_name.
TEST(SaveDialogOptions, ReadsFiltersTitleAndFolderCreation) {
  auto r = save_dialog_request(save_call(
      {{"options",
        {{"defaultPath", "report.pdf"},
         {"filters",
          {{{"name", "PDF"}, {"extensions", {"pdf", "PDF"}}}, {{"name", "Все файлы"}, {"extensions", {"*"}}}}},
         {"title", "Сохранить отчёт"},
         {"canCreateDirectories", false}}}}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->filters.size(), 2u);
  EXPECT_EQ(r->filters[0].name, "PDF");
  EXPECT_EQ(r->filters[0].extensions, (std::vector<std::string>{"pdf", "PDF"}));
  EXPECT_EQ(r->filters[1].name, "Все файлы");
  EXPECT_EQ(r->title, std::optional<std::string>("Сохранить отчёт"));
  EXPECT_FALSE(r->can_create_directories);
  EXPECT_EQ(r->file_name, std::optional<std::string>("report.pdf"));

  // With an empty options map there are no filters and no folder, name or title, and
  // can_create_directories defaults to true.
  auto empty = save_dialog_request(save_call({{"options", Json::object()}}));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->filters.empty());
  EXPECT_FALSE(empty->start_folder || empty->file_name || empty->title);
  EXPECT_TRUE(empty->can_create_directories);
}

TEST(SaveDialogOptions, WrongShapesFailWithTheBridgeTexts) {
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({})", "command save missing required key options"},
      {R"({"options": "report.pdf"})", "invalid type: string \"report.pdf\", expected a map"},
      {R"({"options": null})", "invalid type: null, expected a map"},
      {R"({"options": {"defaultPath": 5}})", "`defaultPath`: invalid type: integer `5`, expected a string"},
      {R"({"options": {"filters": {"name": "PDF"}}})", "`filters`: invalid type: map, expected a sequence"},
      {R"({"options": {"filters": ["PDF"]}})", "`filters`: invalid type: string \"PDF\", expected a map"},
      {R"({"options": {"filters": [{"extensions": ["pdf"]}]}})", "`filters`: missing field `name`"},
      {R"({"options": {"filters": [{"name": "PDF"}]}})", "`filters`: missing field `extensions`"},
      {R"({"options": {"filters": [{"name": "PDF", "extensions": "pdf"}]}})",
       "`extensions`: invalid type: string \"pdf\", expected a sequence"},
      {R"({"options": {"filters": [{"name": "PDF", "extensions": [1]}]}})",
       "`extensions`: invalid type: integer `1`, expected a string"},
      {R"({"options": {"canCreateDirectories": "yes"}})",
       "`canCreateDirectories`: invalid type: string \"yes\", expected a boolean"},
      {R"({"options": {"title": ["Сохранить"]}})", "`title`: invalid type: sequence, expected a string"},
      {R"({"options": {"filters": [{"name": null, "extensions": []}]}})",
       "`name`: invalid type: null, expected a string"},
      {R"({"options": {"filters": [{"name": "PDF", "extensions": null}]}})",
       "`extensions`: invalid type: null, expected a sequence"},
  };
  // Errors raised inside the options map carry this prefix. A missing options key is reported
  // before the map is read, so it has a text of its own.
  const std::string prefix = "invalid args `options` for command `save`: ";
  for (const auto& c : cases) {
    auto r = save_dialog_request(save_call(Json::parse(c.args)));
    ASSERT_FALSE(r.ok()) << c.args;
    // A case whose text starts with "command " is the whole expected error. Every other case gets
    // the prefix, so "`filters`: missing field `name`" is checked as the prefix followed by that
    // text.
    std::string expected = c.error.rfind("command ", 0) == 0 ? c.error : prefix + c.error;
    EXPECT_EQ(r.error(), expected) << c.args;
  }
}

// The first extension of the first filter, "pdf", is added only when the last name part has no
// extension. "report.v2" keeps its own extension although no filter lists it. The dot in "u.d"
// belongs to a folder and does not count, and ".report" counts as having no extension.
TEST(SaveDialogOptions, DefaultExtensionIsAddedOnlyToANameWithout) {
  std::vector<FileFilter> pdf{{"PDF", {"pdf", "p"}}, {"CSV", {"csv"}}};
  struct Case {
    std::string chosen, answered;
  } cases[] = {
      {"/home/u/отчёт", "/home/u/отчёт.pdf"},       {"/home/u/отчёт.pdf", "/home/u/отчёт.pdf"},
      {"/home/u/table.csv", "/home/u/table.csv"},   {"/home/u/report.v2", "/home/u/report.v2"},
      {"/home/u.d/report", "/home/u.d/report.pdf"}, {"/home/u/.report", "/home/u/.report.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::with_default_extension(c.chosen, pdf), c.answered) << c.chosen;
  // With no filters, or with a first filter that has no extensions, there is nothing to add and
  // the path comes back unchanged.
  EXPECT_EQ(platform::with_default_extension("/home/u/report", {}), "/home/u/report");
  EXPECT_EQ(platform::with_default_extension("/home/u/report", {{"Any", {}}}), "/home/u/report");
}
