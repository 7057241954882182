#include "platform/app_core.h"
#include "platform/tray_backends.h"
#include "platform/webview_window.h"

namespace cartola::platform {
namespace {

// The icon shows through the StatusNotifierItem while a host shows it, and through XEmbed
// otherwise; both offer the same menu and report the same events.
class DesktopTrayIcon final : public TrayIcon {
  public:
    DesktopTrayIcon(App app, TrayIconOptions options)
        : m_app(std::move(app)), m_options(std::move(options)), m_xembed(m_options, m_reports) {
        m_reports.entry_chosen = [this](const std::string& id) {
            if (m_options.on_menu_event) {
                m_options.on_menu_event(m_app, id);
            }
        };
        m_reports.icon_event = [this](const TrayIconEvent& event) {
            if (m_options.on_icon_event) {
                m_options.on_icon_event(*this, event);
            }
        };
        m_reports.menu_wanted = [this] { m_xembed.open_menu(nullptr); };
        m_reports.host_shows_item = [this](bool shown) { m_xembed.set_visible(!shown); };
        m_sni = SniTray::start(m_options, m_reports);
        // Until the bus says whether a watcher runs, the XEmbed icon waits, so that a desktop
        // with both kinds of tray never shows the icon twice. Without a bus it shows at once.
        m_xembed.set_visible(m_sni == nullptr);
    }

    const std::string& id() const override { return m_options.id; }
    App app() const override { return m_app; }

  private:
    App m_app;
    TrayIconOptions m_options;
    TrayReports m_reports;
    XembedTray m_xembed;
    std::unique_ptr<SniTray> m_sni;
};

}  // namespace

Result<TrayIcon*> create_tray_icon(const App& app, TrayIconOptions options) {
    if (options.icon.width <= 0 || options.icon.height <= 0 ||
        options.icon.pixels.size() != static_cast<size_t>(options.icon.width) *
                                          static_cast<size_t>(options.icon.height) * 4) {
        return fail("the tray icon needs an image");
    }
    AppCore* core = app_core_of(app);
    core->m_trays.push_back(std::make_unique<DesktopTrayIcon>(app, std::move(options)));
    return core->m_trays.back().get();
}

}  // namespace cartola::platform
