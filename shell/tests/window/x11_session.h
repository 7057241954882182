#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

namespace cartola::testing {

// What a test can see of the program's windows on the X server, as a user's desktop would.
class X11Session {
  public:
    explicit X11Session(const std::string& display);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    struct TopWindow {
        unsigned long id = 0;
        std::string title;
        bool dialog = false;
        int width = 0;
        int height = 0;
    };
    // The mapped top-level windows of the process.
    std::vector<TopWindow> windows_of(pid_t pid);

    // Asks the window to close, as a window manager's close button does.
    void close(unsigned long window);

    // The smallest size the window asks for, from its size hints.
    std::optional<std::pair<int, int>> minimum_size(unsigned long window);

    // The sizes of the icon images the window offers.
    std::vector<std::pair<int, int>> icon_sizes(unsigned long window);

    // The colour of one pixel of the window, as 0xRRGGBB.
    std::optional<uint32_t> pixel(unsigned long window, int x, int y);

    // The icon images the window offers, each as width, height and ARGB pixels.
    struct IconImage {
        int width = 0;
        int height = 0;
        std::vector<uint32_t> argb;
    };
    std::vector<IconImage> icon_images(unsigned long window);

    bool viewable(unsigned long window);

    // A viewable window of the process embedded into an XEmbed tray, anywhere in the tree.
    std::optional<unsigned long> tray_icon_of(pid_t pid);

    // A click of the button (1 left, 2 middle, 3 right) in the middle of the window, as the
    // X server's test extension makes it: a real pointer press and release.
    void click(unsigned long window, unsigned int button);

    // Moves the pointer to this point of the screen.
    void move_pointer(int x, int y);

    // Presses the key with this keysym name ("XF86AudioPlay"), holds it, and releases it.
    void press_key(const char* keysym_name,
                   std::chrono::milliseconds hold = std::chrono::milliseconds(30));

    // Whether this client could grab the key (alone, with these X modifier bits) on the root
    // window, as another program would; the grab is released at once.
    bool can_grab_key(const char* keysym_name, unsigned int modifiers);

    // What became of a drop: whether the window took part in drag-and-drop at all, accepted
    // the dragged data over its middle, asked for the data, and said it was finished.
    struct DropOutcome {
        bool aware = false;
        bool accepted = false;
        bool data_taken = false;
        bool finished = false;
    };
    // Drags `uri_list` (as "text/uri-list" and "text/plain") from a window of this client
    // over the middle of `window` and drops it there, as a file manager or a browser does
    // through XDND. Waits at most `deadline` for each answer.
    DropOutcome drop_text(unsigned long window, const std::string& uri_list,
                          std::chrono::milliseconds deadline);

  private:
    std::vector<unsigned long> cardinal_property(unsigned long window, const char* name);
    Display* m_display = nullptr;
};

}  // namespace cartola::testing
