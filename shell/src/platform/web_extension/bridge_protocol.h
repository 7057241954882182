#pragma once

// The messages between the application process and the web-process extension that carries
// page calls and events. Shared by both sides; no platform headers here.
namespace cartola::bridge {

// Page → application: a call. Parameters "(sssbbas)": command key, arguments as JSON text,
// then what the web process knows of the calling document: its address when it was loaded,
// whether the interface used is that of the document its frame shows now, whether the frame
// is the main frame, and the origins of the documents around the frame, innermost first.
inline constexpr const char* kInvokeMessage = "cartola:invoke";
inline constexpr const char* kInvokeParameters = "(sssbbas)";

// The reply to a call. Parameters "(ustt)": the kind below, its JSON text, and for a file
// answer the file's checked length and the number of its read. A value travels as its JSON
// text and a refusal as a JSON string, so that every text arrives whole, NUL characters and
// all (a message's text parameters end at the first NUL). A file answer carries one descriptor
// in the message's descriptor list and an empty text.
inline constexpr const char* kReplyMessage = "cartola:reply";
enum ReplyKind : unsigned { kReplyJson = 0, kReplyRefusal = 1, kReplyFile = 2 };
inline constexpr const char* kReplySignature = "(ustt)";

// Page → application, after the read of a file answer: parameters "(tbs)", the number of the
// read, whether it read the whole file, and the failure's text. The page's process hands the
// bytes of a whole read to the page as soon as it has sent this report, and the report of a
// whole read gets no reply. A failed read waits for the reply, which has the form of a call's
// reply: kReplyRefusal refuses the call with its text.
inline constexpr const char* kReadDoneMessage = "cartola:read-done";
inline constexpr const char* kReadDoneSignature = "(tbs)";

// Application → page: an event. Parameters "(ss)": event name, payload as JSON text.
inline constexpr const char* kEventMessage = "cartola:event";

}  // namespace cartola::bridge
