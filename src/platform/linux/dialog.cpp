// Native dialogs on GTK: the save chooser (GtkFileChooserNative, so a desktop portal is used where
// there is one) and message dialogs. Both are shown without blocking: the main loop keeps serving
// other calls while they are open.

#include <cctype>
#include <memory>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/save_name.hpp"
#include "platform/platform.hpp"

namespace meridot::platform {
namespace {

// Per-dialog state kept on the heap from show_save_dialog until finish deletes it; the chooser's
// response handler and the replace question reach it through a raw pointer.
struct OpenSaveDialog {
  GObjectPtr<GtkFileChooserNative> native;
  std::vector<FileFilter> filters;
  SaveDialogDone done;
  std::string title;
};

// "*.pdf" matching any letter case: "*.[pP][dD][fF]".
std::string any_case_pattern(const std::string& extension) {
  // Each letter becomes a bracket pair of its lower and upper case, and other bytes are copied, so
  // "Mp3" gives "*.[mM][pP]3".
  std::string p = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// One GTK filter per entry, holding one pattern per extension, added in the given order; the first
// filter also supplies the default extension in on_save_response.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Takes ownership, so the state is deleted when this returns. The chooser reference is dropped
// before done runs. Each accepted, cancelled or failed response comes here once; a refused
// replacement shows the chooser again instead.
void finish(OpenSaveDialog* open, Result<std::optional<std::string>> result) {
  std::unique_ptr<OpenSaveDialog> owned(open);
  owned->native.reset();
  owned->done(std::move(result));
}

// The text after the last '/', or the whole path when it has none: "/tmp/a.pdf" gives "a.pdf".
std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// GTK confirmed replacing only the name as typed; the extension added to it may name another file
// that exists. Ask before it is replaced; on refusal the chooser comes back.
void ask_replace(OpenSaveDialog* open, std::string path) {
  GtkWidget* ask = gtk_message_dialog_new(
      main_gtk_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "Файл «%s» уже существует. Заменить его?", base_name(path).c_str());
  // No buttons were made at creation, so they are added here with Cancel first.
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "Отмена", GTK_RESPONSE_CANCEL, "Заменить", GTK_RESPONSE_ACCEPT, nullptr);
  // Cancel is the default, so pressing Enter does not replace the file.
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(ask), open->title.c_str());
  // The path with its extension is not kept in OpenSaveDialog, so the handler gets it here
  // together with the dialog state.
  struct Pending {
    OpenSaveDialog* open;
    std::string path;
  };
  // The destroy notifier deletes the Pending once the handler is disconnected, which happens when
  // the question dialog is destroyed.
  g_signal_connect_data(
      ask, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        gtk_widget_destroy(GTK_WIDGET(d));
        // On Replace the extended path is the result, and no second question is asked.
        if (response == GTK_RESPONSE_ACCEPT) return finish(p->open, std::optional<std::string>(p->path));
        // On refusal the chooser is shown again, opened in the folder of the colliding path with
        // its full name filled in, so the user can see the name and change it.
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(p->open->native.get());
        g_autofree gchar* folder = g_path_get_dirname(p->path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, base_name(p->path).c_str());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(p->open->native.get()));
      }),
      new Pending{open, std::move(path)}, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_widget_show(ask);
}

// Runs on the main loop when the chooser closes; the state pointer was bound to the signal in
// show_save_dialog.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenSaveDialog*>(data);
  // Cancel or closing the chooser is not an error: it ends with an empty optional.
  if (response != GTK_RESPONSE_ACCEPT) return finish(open, std::optional<std::string>{});
  g_autofree gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // A chosen file with no local path gives no file name, and the call fails with this text.
  if (!name) return finish(open, fail("the chosen file is not on a local file system"));
  std::string typed = name;
  std::string path = with_default_extension(typed, open->filters);
  // Only an extension this code added needs a question: a name kept as typed was already confirmed
  // by GTK's own overwrite check.
  if (path != typed && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return ask_replace(open, std::move(path));
  finish(open, std::optional<std::string>(std::move(path)));
}

}  // namespace

// Returns as soon as the chooser is shown; `done` runs later on the main loop, once, from finish.
void show_save_dialog(SaveDialogRequest request, SaveDialogDone done) {
  // A null title leaves GTK's default title in place.
  const char* title = request.title ? request.title->c_str() : nullptr;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title, main_gtk_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // This check covers only the name as typed; ask_replace covers the extended name.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, request.can_create_directories);
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  if (request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  add_filters(chooser, request.filters);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  // The title is copied because `title` points into `request`, which is gone once this function
  // returns. The filters are moved only after add_filters has used them. The holder takes over the
  // reference that gtk_file_chooser_native_new returned.
  auto* open = new OpenSaveDialog{GObjectPtr<GtkFileChooserNative>(native), std::move(request.filters), std::move(done), title ? title : ""};
  // No destroy notifier is attached; the state is freed only in finish.
  g_signal_connect(native, "response", G_CALLBACK(on_save_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_message_dialog(std::string title, std::string text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(main_gtk_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Any response, OK or closing the window, destroys the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace meridot::platform
