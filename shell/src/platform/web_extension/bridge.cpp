// The web-process side of page calls and events. It gives every page the global object
// window.__CARTOLA__ with invoke() and listen(), carries calls to the application process as
// messages, and turns file answers (a descriptor) into an ArrayBuffer read straight from the
// file in this process, so that large ROM images never cross the process boundary as data.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_extension/bridge_protocol.h"

namespace {

// Runs in the page's own world before any of its scripts; `post` stays private to it. What it
// reads of the document's address and surroundings is read before the page can change
// anything about them.
constexpr const char kBridgeScript[] = R"JS((function (post) {
  'use strict';
  const address = String(location.href);
  const ancestors = location.ancestorOrigins ? Array.from(location.ancestorOrigins, String) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const NativeArrayBuffer = ArrayBuffer;
  const handlers = new Map();
  let nextHandler = 1;
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let text;
      try {
        text = args === undefined || args === null ? '{}' : stringify(args);
      } catch (error) {
        reject(String(error));
        return;
      }
      post(String(command), typeof text === 'string' ? text : '{}', resolve, reject);
    });
  }
  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    const id = nextHandler++;
    return invoke('plugin:event|listen', {event: name, handler: id}).then(function () {
      handlers.set(id, {event: name, handler: handler});
      return function unlisten() {
        if (!handlers.delete(id)) {
          return Promise.resolve();
        }
        return invoke('plugin:event|unlisten', {event: name, eventId: id});
      };
    });
  }
  Object.defineProperty(window, '__CARTOLA__', {
    value: Object.freeze({invoke: invoke, listen: listen}),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  function allocate(size) {
    return new NativeArrayBuffer(size);
  }
  function dispatch(event, payloadText) {
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    for (const entry of Array.from(handlers.values())) {
      if (entry.event !== event) {
        continue;
      }
      try {
        entry.handler(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    }
  }
  return [dispatch, allocate, address, ancestors];
}))JS";

WebKitWebExtension* g_extension = nullptr;

void replace_value(JSCValue*& slot, JSCValue* value) {
    if (slot != nullptr) {
        g_object_unref(slot);
    }
    slot = value;
}

// One frame's bridge: the page it belongs to, the frame (weak), the count of documents it has
// shown, and the functions of the frame's current document that deliver events and make
// ArrayBuffers.
struct FrameBridge {
    guint64 page_id = 0;
    WebKitFrame* frame = nullptr;
    guint64 generation = 0;
    JSCValue* dispatch = nullptr;
    JSCValue* allocate = nullptr;

    void set_functions(JSCValue* new_dispatch, JSCValue* new_allocate) {
        replace_value(dispatch, new_dispatch);
        replace_value(allocate, new_allocate);
    }
    ~FrameBridge() { set_functions(nullptr, nullptr); }
};

std::vector<std::shared_ptr<FrameBridge>> g_bridges;

void forget_frame(gpointer, GObject* gone) {
    std::erase_if(g_bridges, [gone](const auto& bridge) {
        if (bridge->frame != reinterpret_cast<WebKitFrame*>(gone)) {
            return false;
        }
        // Calls still held by the old document's functions must not reach the freed frame.
        bridge->frame = nullptr;
        bridge->set_functions(nullptr, nullptr);
        return true;
    });
}

// The script interface of one document: the frame's bridge, which of the frame's documents it
// was made for, and what was known of that document when it was made. A page that keeps the
// interface of a document it could reach and then sends that frame elsewhere holds one of
// these for a document that is gone.
struct DocumentInterface {
    std::shared_ptr<FrameBridge> bridge;
    guint64 generation = 0;
    bool main_frame = false;
    std::string address;
    std::vector<std::string> ancestor_origins;

    bool current() const { return bridge->frame != nullptr && bridge->generation == generation; }
};

std::string string_of(JSCValue* value) {
    std::string text;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars != nullptr ? chars : "";
        g_free(chars);
    }
    return text;
}

// The ancestor origins the bridge script read; none when the engine gave none (then a frame
// inside others counts as not local).
std::vector<std::string> strings_of(JSCValue* array) {
    std::vector<std::string> strings;
    if (array == nullptr || !jsc_value_is_array(array)) {
        return strings;
    }
    JSCValue* length = jsc_value_object_get_property(array, "length");
    const int32_t count = length != nullptr ? jsc_value_to_int32(length) : 0;
    if (length != nullptr) {
        g_object_unref(length);
    }
    for (int32_t i = 0; i < count; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
        strings.push_back(string_of(item));
        if (item != nullptr) {
            g_object_unref(item);
        }
    }
    return strings;
}

// The page's resolve and reject functions of one call, and the frame's ArrayBuffer maker,
// held until the call's reply comes.
struct PendingCall {
    PendingCall(JSCValue* resolve_function, JSCValue* reject_function, JSCValue* allocate_function)
        : resolve(JSC_VALUE(g_object_ref(resolve_function))),
          reject(JSC_VALUE(g_object_ref(reject_function))),
          allocate(allocate_function != nullptr ? JSC_VALUE(g_object_ref(allocate_function))
                                                : nullptr) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    JSCValue* resolve;
    JSCValue* reject;
    JSCValue* allocate;
    ~PendingCall() {
        g_object_unref(resolve);
        g_object_unref(reject);
        if (allocate != nullptr) {
            g_object_unref(allocate);
        }
    }
};

void call_with(JSCValue* function, JSCValue* argument) {
    JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    if (result != nullptr) {
        g_object_unref(result);
    }
}

void reject_with(PendingCall& call, const char* text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(call.reject), text);
    call_with(call.reject, value);
    g_object_unref(value);
}

// Reads exactly `size` bytes from the open file's current offset into `data`; a file that
// ends early or grows meanwhile changed while it was read.
bool read_exactly(int fd, char* data, size_t size, const char** failure) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    size_t used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, data + used, size - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *failure = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    char probe;
    if (used != size || ::read(fd, &probe, 1) > 0) {
        *failure = "the file changed while it was read";
        return false;
    }
    return true;
}

void resolve_with_file(PendingCall& call, WebKitUserMessage* reply) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    GError* error = nullptr;
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, 0, &error) : -1;
    if (fd < 0) {
        reject_with(call, error != nullptr ? error->message : "the answer carried no file");
        if (error != nullptr) {
            g_error_free(error);
        }
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || call.allocate == nullptr) {
        ::close(fd);
        reject_with(call, "the file cannot be examined");
        return;
    }
    // The buffer is made by the page's own engine, inside its heap, and the file is read
    // straight into it: no copy, and no memory the engine does not own.
    const auto size = static_cast<size_t>(st.st_size);
    JSCValue* buffer = jsc_value_function_call(call.allocate, G_TYPE_DOUBLE,
                                               static_cast<double>(size), G_TYPE_NONE);
    gsize buffer_size = 0;
    char* data = buffer != nullptr && jsc_value_is_array_buffer(buffer)
                     ? static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &buffer_size))
                     : nullptr;
    const char* failure = "the file is too large for the page";
    const bool read = (data != nullptr || size == 0) && buffer_size == size &&
                      read_exactly(fd, data, size, &failure);
    ::close(fd);
    if (read) {
        call_with(call.resolve, buffer);
    } else {
        jsc_context_clear_exception(jsc_value_get_context(call.resolve));
        reject_with(call, failure);
    }
    if (buffer != nullptr) {
        g_object_unref(buffer);
    }
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) {
        reject_with(*call, error != nullptr ? error->message : "no answer");
        if (error != nullptr) {
            g_error_free(error);
        }
        return;
    }
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        reject_with(*call, "malformed answer");
    } else {
        guint32 kind = 0;
        const char* text = nullptr;
        g_variant_get(params, "(u&s)", &kind, &text);
        if (kind == cartola::bridge::kReplyJson) {
            JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(call->resolve), text);
            if (value == nullptr) {
                reject_with(*call, "malformed answer");
            } else {
                call_with(call->resolve, value);
                g_object_unref(value);
            }
        } else if (kind == cartola::bridge::kReplyFile) {
            resolve_with_file(*call, reply);
        } else {
            reject_with(*call, text);
        }
    }
    g_object_unref(reply);
}

void post_call(JSCValue* command, JSCValue* args, JSCValue* resolve, JSCValue* reject,
               gpointer data) {
    const auto& document = *static_cast<DocumentInterface*>(data);
    const auto& bridge = document.bridge;
    auto call = std::make_unique<PendingCall>(resolve, reject, bridge->allocate);
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, bridge->page_id);
    if (page == nullptr) {
        reject_with(*call, "the page is gone");
        return;
    }
    char* key = jsc_value_to_string(command);
    char* args_text = jsc_value_to_string(args);
    // What is known of the calling document; the application decides from it whether the
    // call is its own content's.
    GVariantBuilder ancestors;
    g_variant_builder_init(&ancestors, G_VARIANT_TYPE("as"));
    for (const auto& origin : document.ancestor_origins) {
        g_variant_builder_add(&ancestors, "s", origin.c_str());
    }
    WebKitUserMessage* message = webkit_user_message_new(
        cartola::bridge::kInvokeMessage,
        g_variant_new(cartola::bridge::kInvokeParameters, key != nullptr ? key : "",
                      args_text != nullptr ? args_text : "{}", document.address.c_str(),
                      static_cast<gboolean>(document.current()),
                      static_cast<gboolean>(document.main_frame), &ancestors));
    g_free(key);
    g_free(args_text);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call.release());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto found = std::find_if(g_bridges.begin(), g_bridges.end(),
                              [frame](const auto& bridge) { return bridge->frame == frame; });
    std::shared_ptr<FrameBridge> bridge;
    if (found != g_bridges.end()) {
        bridge = *found;
    } else {
        bridge = std::make_shared<FrameBridge>();
        bridge->frame = frame;
        g_object_weak_ref(G_OBJECT(frame), forget_frame, nullptr);
        g_bridges.push_back(bridge);
    }
    bridge->page_id = webkit_web_page_get_id(page);
    // The document that had this frame before is gone, and with it its listeners; whatever
    // still holds its interface now calls as a document that is no longer shown.
    bridge->set_functions(nullptr, nullptr);
    ++bridge->generation;

    auto* document = new DocumentInterface{.bridge = bridge,
                                           .generation = bridge->generation,
                                           .main_frame = webkit_frame_is_main_frame(frame) != FALSE,
                                           .address = {},
                                           .ancestor_origins = {}};
    JSCValue* post = jsc_value_new_function(
        context, nullptr, G_CALLBACK(post_call), document,
        [](gpointer data) { delete static_cast<DocumentInterface*>(data); }, G_TYPE_NONE, 4,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* install = jsc_context_evaluate(context, kBridgeScript, -1);
    JSCValue* functions = nullptr;
    if (install != nullptr && jsc_value_is_function(install)) {
        functions = jsc_value_function_call(install, JSC_TYPE_VALUE, post, G_TYPE_NONE);
    }
    if (functions != nullptr && jsc_value_is_array(functions)) {
        JSCValue* dispatch = jsc_value_object_get_property_at_index(functions, 0);
        JSCValue* allocate = jsc_value_object_get_property_at_index(functions, 1);
        bridge->set_functions(dispatch, allocate);
        JSCValue* address = jsc_value_object_get_property_at_index(functions, 2);
        JSCValue* ancestors = jsc_value_object_get_property_at_index(functions, 3);
        // Still before any script of the document has run: no call can have been made yet.
        document->address = string_of(address);
        document->ancestor_origins = strings_of(ancestors);
        g_object_unref(address);
        g_object_unref(ancestors);
    }
    if (functions != nullptr) {
        g_object_unref(functions);
    }
    jsc_context_clear_exception(context);
    if (install != nullptr) {
        g_object_unref(install);
    }
    g_object_unref(post);
    g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), cartola::bridge::kEventMessage) != 0) {
        return FALSE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
        return TRUE;
    }
    const char* event = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, "(&s&s)", &event, &payload);
    const guint64 page_id = webkit_web_page_get_id(page);
    // A handler may navigate or add frames; walk a copy.
    const auto bridges = g_bridges;
    for (const auto& bridge : bridges) {
        if (bridge->page_id != page_id || bridge->dispatch == nullptr) {
            continue;
        }
        JSCValue* result = jsc_value_function_call(bridge->dispatch, G_TYPE_STRING, event,
                                                   G_TYPE_STRING, payload, G_TYPE_NONE);
        if (result != nullptr) {
            g_object_unref(result);
        }
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
