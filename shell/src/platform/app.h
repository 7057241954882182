#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/acl.h"
#include "platform/asset_provider.h"
#include "platform/global_shortcuts.h"

namespace cartola::platform {

class ThreadPool;

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
};

// An image of width × height pixels, four bytes a pixel: red, green, blue, alpha.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// What the application is built from; fixed when the program is built.
struct Context {
    Identity identity;
    std::shared_ptr<const AssetProvider> assets;
    AclTables acl;
    std::optional<RgbaImage> default_window_icon;
};

enum class RunEvent { Ready, ExitRequested, Exit };

enum class Autoplay { RequireGesture, Allow };

struct WindowOptions {
    std::string label;
    std::string page = "index.html";  // a key of the page protocol
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    // The web view's own data and cache live in this folder.
    std::filesystem::path profile_folder;
    Autoplay autoplay = Autoplay::RequireGesture;
    // Where the window writes what happens to its page beyond the page's own doing (its
    // process ending); the application's log. May be empty.
    std::function<void(std::string_view)> log;
};

// One window with its web view. Used on the main thread only.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
};

// Decides a file answer once the page's process has read the file (see Responder::resolve_file).
using FileReadDone = std::function<Result<>(Result<> read)>;

// The one answer to a page call. Any thread may answer, once; later answers are dropped.
class Responder {
  public:
    virtual ~Responder() = default;
    virtual void resolve(const nlohmann::json& value) = 0;
    // An answer already serialised as JSON text (large answers are written without a DOM).
    virtual void resolve_json_text(std::string json_text) = 0;
    // The page receives the first `size` bytes of the open file, the length the caller checked,
    // as one ArrayBuffer read in the page's own process; the bytes never pass through the
    // application process. A file whose length is no longer `size` when it is read fails, so
    // no more is ever handed out than was checked. `done` runs once, on the main thread, with
    // the read's outcome, and gives what the page gets: success hands the bytes over, a
    // failure's text is the page's refusal. It does not run when the page's process ends
    // before it reports.
    virtual void resolve_file(UniqueFd file, uint64_t size, FileReadDone done) = 0;
    virtual void reject(std::string text) = 0;
};

struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object
    CallOrigin origin;
    std::shared_ptr<Responder> responder;
};

class AppCore;
class App;
AppCore* app_core_of(const App& app);

// A handle on the running application; cheap to copy and to hand to other threads.
class App {
  public:
    explicit App(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}

    template <class T>
    T& state() const {
        return *static_cast<T*>(managed(typeid(T)));
    }
    const Context& context() const;

    // Sends an event to every web view; a failure is ignored. Any thread.
    void emit(std::string_view event, const nlohmann::json& payload) const;
    // The same with a payload already serialised as JSON text.
    void emit_json_text(std::string_view event, std::string payload_json) const;

    // Main thread only.
    Result<Window*> create_window(const WindowOptions& options) const;
    Window* window(std::string_view label) const;

    // Ends the event loop with this exit code. Any thread.
    void exit(int code) const;

    // The pool for blocking work: it grows so that waiting work never holds up other work.
    ThreadPool& blocking_pool() const;

    // The global-shortcut service the application was built with, or nothing.
    GlobalShortcuts* global_shortcuts() const;

  private:
    friend AppCore* app_core_of(const App& app);
    void* managed(std::type_index type) const;
    std::shared_ptr<AppCore> m_core;
};

using SetupStep = std::function<Result<>(App&)>;
// Answers the application's own page commands. Returns false for a name it does not know.
using CommandHandler = std::function<bool(App&, Invocation&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;
using AppHotKeyHandler = std::function<void(App&, const HotKey&, KeyState)>;

class AppBuilder {
  public:
    explicit AppBuilder(Context context);
    ~AppBuilder();

    // Managed state, reached by type through App::state<T>().
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> state) {
        add_managed(typeid(T), std::static_pointer_cast<void>(std::move(state)));
        return *this;
    }
    // Run once, on the event loop's first turn.
    AppBuilder& setup(SetupStep step);
    AppBuilder& invoke_handler(CommandHandler handler);
    // The global-shortcut service, made when the application is built, with no key registered;
    // the handler sees every press and release of the keys registered later.
    AppBuilder& global_shortcuts(AppHotKeyHandler handler);

    [[nodiscard]] Result<App> build();

  private:
    void add_managed(std::type_index type, std::shared_ptr<void> state);
    std::unique_ptr<AppCore> m_pending;
    std::shared_ptr<AppCore> m_core;
};

// Runs the event loop on the calling (main) thread until the last window closes, App::exit
// is called, or SIGTERM, SIGHUP or SIGINT asks the program to end (exit code 0, as a closed
// window); gives the exit code. A failed setup step is fatal.
int run(App app, RunEventHandler on_event);

}  // namespace cartola::platform
