// The bridge channel: the page's script messages decoded into commands, each answered once,
// and events sent back to the page.
#include <cerrno>
#include <memory>
#include <vector>

#include "bridge/byte_text.hpp"
#include "common/json_text.hpp"
#include "common/system_error.hpp"
#include "shell/app_origin.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/guarded.hpp"

namespace bw::gtk {

namespace {

// Answers none when the property is absent or not a string; numbers and objects are not converted.
// Both the value and its text are owned here and released once copied.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

bool is_byte_array(JSCValue* item) {
  JSCTypedArrayType type = jsc_value_typed_array_get_type(item);
  return type == JSC_TYPED_ARRAY_UINT8 || type == JSC_TYPED_ARRAY_UINT8_CLAMPED || type == JSC_TYPED_ARRAY_INT8;
}

bridge::BinaryArgs binary_properties(JSCValue* message) {
  bridge::BinaryArgs out;
  JSCValue* binary = jsc_value_object_get_property(message, "binary");
  if (binary && jsc_value_is_object(binary)) {
    gchar** names = jsc_value_object_enumerate_properties(binary);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* item = jsc_value_object_get_property(binary, *name);
      if (item && jsc_value_is_typed_array(item)) {
        gsize length = 0;
        auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(item, &length));
        // The length counts elements, not bytes. The two agree only for one-byte types, so a wider
        // array such as Uint16Array is left out of the result.
        if (is_byte_array(item))
          out[*name] = bridge::Bytes::from_vector(std::vector<std::uint8_t>(data, data + length));
      } else if (item && jsc_value_is_string(item)) {
        // WebKit's message channel turns typed arrays into plain objects, so the page sends
        // byte runs as byte texts (bridge/byte_text.hpp).
        GBytes* text = jsc_value_to_string_as_bytes(item);
        gsize size = 0;
        const char* chars = static_cast<const char*>(g_bytes_get_data(text, &size));
        // The explicit size keeps the decoder from depending on a terminating zero. A text that
        // does not decode leaves its name out, and chars points into text, so decoding has to come
        // before the unref.
        if (auto bytes = bridge::bytes_from_byte_text(std::string_view(chars, size)))
          out[*name] = bridge::Bytes::from_vector(std::move(*bytes));
        g_bytes_unref(text);
      }
      if (item) g_object_unref(item);
    }
    g_strfreev(names);
  }
  if (binary) g_object_unref(binary);
  return out;
}

}  // namespace

bool GtkApp::bridge_allowed() const {
  if (!main_view_) return false;
  // Read afresh for each message, so permission follows the page the main view shows at that
  // moment; a view with no address yet is refused.
  const char* uri = webkit_web_view_get_uri(main_view_);
  return uri && shell::is_app_page(uri);
}

gboolean GtkApp::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // The answer may come after this handler has returned, so context and reply are kept alive until
  // the first answer releases them.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Answers exactly once, whatever the outcome's size.
  auto answered = std::make_shared<bool>(false);
  // Copies of this lambda share the flag through the pointer. If the dispatcher answers and then
  // throws, the failure handler's answer is dropped, and the references are not released twice.
  auto answer = [reply, context, answered](const bridge::Outcome& outcome) {
    if (*answered) return;
    *answered = true;
    std::string text;
    try {
      text = bridge::reply_text(outcome);
    } catch (...) {
      // A fixed text, so this fallback does not have to serialise the outcome that has just
      // failed.
      text = R"({"error":"the answer is too large to send","ok":false})";
    }
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  // A message whose decoding throws (a byte run too large for memory) is answered as a failure.
  guarded(
      "a bridge message",
      [&] {
        if (!self->dispatcher_ || !self->bridge_allowed())
          return answer(fail("the bridge answers only the application's own pages"));
        if (!jsc_value_is_object(message)) return answer(fail("invalid bridge message"));
        auto command = string_property(message, "cmd");
        if (!command) return answer(fail("invalid bridge message"));
        self->dispatcher_->call(*command, string_property(message, "args"), binary_properties(message), answer);
      },
      [&](const CallbackFailure& failure) {
        answer(fail(failure.out_of_memory ? system_error_text(ENOMEM) : std::string("invalid bridge message")));
      });
  // TRUE tells WebKit that the message is handled and the reply may follow later.
  return TRUE;
}

void GtkApp::emit(const std::string& event, const nlohmann::json& payload) {
  if (!main_view_) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // Event and payload travel as named string arguments, not spliced into the script, so quotes in
  // them need no escaping. The payload reaches emit as JSON text.
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", to_json_text(payload).c_str());
  // The script's && makes this a no-op on a page that has not set up the receiving object. No
  // callback is given, so a failed delivery goes unreported.
  webkit_web_view_call_async_javascript_function(
      main_view_, "window.__BRUSHWELL_NATIVE__ && window.__BRUSHWELL_NATIVE__.emit(event, payload);", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace bw::gtk
