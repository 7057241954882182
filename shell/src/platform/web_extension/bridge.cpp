// The web-process side of page calls and events. It gives every page the global object
// window.__CARTOLA__ with invoke() and listen(), carries calls to the application process as
// messages, and turns file answers (a descriptor) into an ArrayBuffer read straight from the
// file in this process, off its main thread, so that large ROM images never cross the process
// boundary as data and never stall the page.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

// A reply of the application process, as bridge_protocol.h describes it.
struct Reply {
    guint32 kind = 0;
    const char* text = nullptr;  // JSON text; owned by the message
    guint64 size = 0;
    guint64 read = 0;
};

std::optional<Reply> reply_of(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE(cartola::bridge::kReplySignature))) {
        return std::nullopt;
    }
    Reply reply;
    g_variant_get(params, "(u&stt)", &reply.kind, &reply.text, &reply.size, &reply.read);
    return reply;
}

// Settles the call with a JSON answer or a refusal; the refusal is a JSON string, so that its
// text reaches the page whole.
void settle_with_json(PendingCall& call, const Reply& reply) {
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(call.resolve), reply.text);
    if (value == nullptr ||
        (reply.kind == cartola::bridge::kReplyRefusal && !jsc_value_is_string(value))) {
        jsc_context_clear_exception(jsc_value_get_context(call.resolve));
        reject_with(call, "malformed answer");
    } else {
        call_with(reply.kind == cartola::bridge::kReplyJson ? call.resolve : call.reject, value);
    }
    if (value != nullptr) {
        g_object_unref(value);
    }
}

// One read of a file answer, from the reply that brought the descriptor to the reply to our
// report of its outcome.
struct FileRead {
    std::unique_ptr<PendingCall> call;
    guint64 page_id = 0;
    guint64 number = 0;  // the application process's number for this read
    int fd = -1;
    // The buffer is made by the page's own engine, inside its heap, and the file is read
    // straight into its memory: no copy, and no memory the engine does not own. Holding the
    // value keeps the buffer alive while other threads fill it; the page sees it only once
    // it is whole.
    JSCValue* buffer = nullptr;
    char* data = nullptr;
    std::string failure;  // empty when the whole file was read
    ~FileRead() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (buffer != nullptr) {
            g_object_unref(buffer);
        }
    }
};

std::string error_text(int error_number) {
    return strerrordesc_np(error_number) != nullptr ? strerrordesc_np(error_number)
                                                    : "error " + std::to_string(error_number);
}

constexpr size_t kHugePage = size_t{2} << 20;
// Below this size a buffer's small pages cost the page's main thread little when the engine
// gives them back, while getting huge pages can make the read wait for the system to gather
// them (measured: a 64 MiB read took 28 ms with huge pages and 15 ms without).
constexpr size_t kHugePagesFrom = size_t{128} << 20;

// Asks for the buffer's memory to be backed by huge pages where the system offers them on
// request (transparent huge pages in "madvise" or "always" mode): the read then touches a
// 2 MiB page where it would touch 512 small ones, and the engine later gives the memory back
// as few pages, not as many, which is what would otherwise stall the page's main thread when
// a large buffer is collected. Where huge pages are off this does nothing. Only whole huge
// pages inside the buffer are asked for; the engine's memory around it stays as it is. (The
// buffer must be the engine's own memory: the web process refuses buffers on memory from
// elsewhere.)
void ask_for_huge_pages(char* data, size_t size) {
    const auto start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

// Reads [offset, end) of the file into the same range of `data`. An end of file before `end`
// means the file changed since it was checked.
std::string read_range(int fd, char* data, size_t offset, size_t end) {
    while (offset < end) {
        const ssize_t n = ::pread(fd, data + offset, end - offset, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error_text(errno);
        }
        if (n == 0) {
            return "the file changed while it was read";
        }
        offset += static_cast<size_t>(n);
    }
    return {};
}

// Large files are read by several threads at once, each into its own part of the buffer:
// the time goes into the first touch of each page of fresh memory and into the copy from the
// system's cache, and both spread over the processor's cores. Parts start on a huge page.
constexpr size_t kBytesPerReader = size_t{8} << 20;
constexpr size_t kMostReaders = 8;

std::string read_in_parts(int fd, char* data, size_t size) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t readers = std::clamp((size + kBytesPerReader - 1) / kBytesPerReader, size_t{1},
                                      std::min(cores, kMostReaders));
    if (readers == 1) {
        return read_range(fd, data, 0, size);
    }
    const size_t part = ((size + readers - 1) / readers + kHugePage - 1) & ~(kHugePage - 1);
    std::vector<std::string> failures(readers);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < readers; ++i) {
        const size_t offset = std::min(size, i * part);
        const size_t end = i + 1 == readers ? size : std::min(size, offset + part);
        try {
            threads.emplace_back([&failures, i, fd, data, offset, end] {
                failures[i] = read_range(fd, data, offset, end);
            });
        } catch (const std::system_error&) {
            // This thread reads what the missing one would have.
            failures[i] = read_range(fd, data, offset, end);
        }
    }
    failures[0] = read_range(fd, data, 0, std::min(size, part));
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            return failure;
        }
    }
    return {};
}

// The read itself: exactly the length the application process checked, from the start of
// the file. A file that has another length now, ends early or goes on past that length
// changed since the check, and nothing of it is handed out.
std::string read_checked_file(int fd, char* data, size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return error_text(errno);
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
        return "the file changed after it was checked";
    }
    if (size >= kHugePage) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (size >= kHugePagesFrom) {
        ask_for_huge_pages(data, size);
    }
    if (std::string failure = read_in_parts(fd, data, size); !failure.empty()) {
        return failure;
    }
    char probe;
    ssize_t more;
    do {
        more = ::pread(fd, &probe, 1, static_cast<off_t>(size));
    } while (more < 0 && errno == EINTR);
    if (more != 0) {
        return more > 0 ? "the file changed while it was read" : error_text(errno);
    }
    return {};
}

// The application process's answer to the report of a failed read: the call is refused with
// the text the application process chose.
void on_read_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FileRead> read(static_cast<FileRead*>(data));
    PendingCall& call = *read->call;
    GError* error = nullptr;
    WebKitUserMessage* answer =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (answer == nullptr) {
        reject_with(call, error != nullptr ? error->message : "no answer");
        if (error != nullptr) {
            g_error_free(error);
        }
        return;
    }
    const std::optional<Reply> reply = reply_of(answer);
    if (reply && reply->kind == cartola::bridge::kReplyRefusal) {
        settle_with_json(call, *reply);
    } else {
        // The application process cannot turn a failed read into bytes.
        reject_with(call, read->failure.empty() ? "malformed answer" : read->failure.c_str());
    }
    g_object_unref(answer);
}

// Back on the main thread after the read: reports its outcome to the application process.
// For a whole read the application process only records the file as read; it does that
// before it handles any later call of the page, since the page's messages arrive in the order
// they were sent, so the page gets the bytes at once instead of a round trip later (for a
// small file that round trip is most of the time). A failed read waits for the answer: the
// application process logs it and chooses the refusal's text.
gboolean report_read(gpointer data) {
    std::unique_ptr<FileRead> read(static_cast<FileRead*>(data));
    if (read->fd >= 0) {
        ::close(read->fd);
        read->fd = -1;
    }
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, read->page_id);
    if (page == nullptr) {
        reject_with(*read->call, "the page is gone");
        return G_SOURCE_REMOVE;
    }
    const bool whole = read->failure.empty() && read->buffer != nullptr;
    WebKitUserMessage* message =
        webkit_user_message_new(cartola::bridge::kReadDoneMessage,
                                g_variant_new(cartola::bridge::kReadDoneSignature, read->number,
                                              whole, read->failure.c_str()));
    if (!whole) {
        webkit_web_page_send_message_to_view(page, message, nullptr, on_read_answer,
                                             read.release());
        return G_SOURCE_REMOVE;
    }
    // The report goes first, so that whatever the page does with the bytes comes after it.
    // No answer comes to it.
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    call_with(read->call->resolve, read->buffer);
    return G_SOURCE_REMOVE;
}

// Files up to this length are read on the main thread; see read_file_answer.
constexpr size_t kReadHereLimit = 256 << 10;

// A file answer: the descriptor is read on a thread of its own, so that the page's scripts,
// painting and other answers go on meanwhile; the outcome is reported back on the main thread.
// The thread touches only the descriptor and the buffer's bytes, never the engine itself.
void read_file_answer(std::unique_ptr<PendingCall> call, WebKitWebPage* page,
                      WebKitUserMessage* message, const Reply& reply) {
    auto read = std::make_unique<FileRead>();
    read->call = std::move(call);
    read->page_id = webkit_web_page_get_id(page);
    read->number = reply.read;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    GError* error = nullptr;
    read->fd = fds != nullptr ? g_unix_fd_list_get(fds, 0, &error) : -1;
    if (read->fd < 0) {
        read->failure = error != nullptr ? error->message : "the answer carried no file";
        if (error != nullptr) {
            g_error_free(error);
        }
        report_read(read.release());
        return;
    }
    // Exactly the checked length, never the file's length as it may be by now.
    JSCValue* allocate = read->call->allocate;
    const auto size = static_cast<size_t>(reply.size);
    read->buffer = allocate == nullptr || reply.size > SIZE_MAX
                       ? nullptr
                       : jsc_value_function_call(allocate, G_TYPE_DOUBLE, static_cast<double>(size),
                                                 G_TYPE_NONE);
    gsize buffer_size = 0;
    if (read->buffer != nullptr && jsc_value_is_array_buffer(read->buffer)) {
        read->data =
            static_cast<char*>(jsc_value_array_buffer_get_data(read->buffer, &buffer_size));
    }
    if (read->buffer == nullptr || !jsc_value_is_array_buffer(read->buffer) ||
        buffer_size != size || (read->data == nullptr && size != 0)) {
        jsc_context_clear_exception(jsc_value_get_context(read->call->resolve));
        read->failure =
            allocate == nullptr ? "the page is gone" : "the file is too large for the page";
        report_read(read.release());
        return;
    }
    // A small file is read at once: that takes less time than handing it to a thread and
    // back, and far less than one frame of the page.
    if (size <= kReadHereLimit) {
        read->failure = read_checked_file(read->fd, read->data, size);
        report_read(read.release());
        return;
    }
    FileRead* reading = read.get();
    try {
        std::thread([reading, size] {
            reading->failure = read_checked_file(reading->fd, reading->data, size);
            // At the priority of other events: an idle source would wait behind the page's
            // painting and timers.
            g_idle_add_full(G_PRIORITY_DEFAULT, report_read, reading, nullptr);
        }).detach();
        read.release();
    } catch (const std::system_error&) {
        read->failure = "no thread to read the file";
        report_read(read.release());
    }
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    WebKitUserMessage* message =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (message == nullptr) {
        reject_with(*call, error != nullptr ? error->message : "no answer");
        if (error != nullptr) {
            g_error_free(error);
        }
        return;
    }
    const std::optional<Reply> reply = reply_of(message);
    if (!reply) {
        reject_with(*call, "malformed answer");
    } else if (reply->kind == cartola::bridge::kReplyFile) {
        read_file_answer(std::move(call), WEBKIT_WEB_PAGE(source), message, *reply);
    } else if (reply->kind == cartola::bridge::kReplyJson ||
               reply->kind == cartola::bridge::kReplyRefusal) {
        settle_with_json(*call, *reply);
    } else {
        reject_with(*call, "malformed answer");
    }
    g_object_unref(message);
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
