// Benchmark builds only: the moment the document turns interactive (its module script runs next) is
// written to standard error as "bench-mark script <ms since the epoch>", for bench/startup_probe.

#ifdef MERIDOT_BENCH_MARKS

#include <cstdio>

#include "platform/linux/gtk_host.hpp"

namespace meridot::platform {
namespace {

constexpr const char* kMarkScript = R"js(
document.addEventListener('readystatechange', () => {
  if (document.readyState === 'interactive') window.webkit.messageHandlers.benchMark.postMessage(Date.now())
})
)js";

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::fprintf(stderr, "bench-mark script %.0f\n", jsc_value_to_double(value));
  std::fflush(stderr);
}

}  // namespace

void add_bench_marks(WebKitUserContentManager* ucm) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      kMarkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  g_signal_connect(ucm, "script-message-received::benchMark", G_CALLBACK(on_mark), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "benchMark");
}

}  // namespace meridot::platform

#endif
