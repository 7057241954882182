// GtkStatusIcon is deprecated in GTK 3 because it rests on XEmbed, which Wayland lacks; it is
// still the XEmbed tray icon of GTK 3, and this file is the XEmbed backend.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "platform/gdk_image.h"
#include "platform/tray_backends.h"

namespace cartola::platform {
namespace {

std::optional<MouseButton> button_of(guint button) {
    switch (button) {
        case GDK_BUTTON_PRIMARY:
            return MouseButton::Left;
        case GDK_BUTTON_MIDDLE:
            return MouseButton::Middle;
        case GDK_BUTTON_SECONDARY:
            return MouseButton::Right;
        default:
            return std::nullopt;
    }
}

}  // namespace

XembedTray::XembedTray(const TrayIconOptions& options, TrayReports& reports)
    : m_reports(reports), m_menu_on_left_click(options.menu_on_left_click) {
    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from(options.icon);
    m_icon = GObjectPtr<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    GtkStatusIcon* icon = m_icon.get();
    gtk_status_icon_set_name(icon, options.id.c_str());
    gtk_status_icon_set_title(icon, options.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, options.tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), this);

    m_menu = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    GtkMenuShell* menu = GTK_MENU_SHELL(m_menu.get());
    for (const auto& item : options.menu) {
        GtkWidget* widget = nullptr;
        if (item.kind == TrayMenuItem::Kind::Separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            // A plain label: the text is shown as it is, with no mnemonic.
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            m_links.push_back(std::make_unique<EntryLink>(EntryLink{this, item.id}));
            g_signal_connect(widget, "activate", G_CALLBACK(on_entry_activate),
                             m_links.back().get());
        }
        gtk_menu_shell_append(menu, widget);
    }
    gtk_widget_show_all(m_menu.get());
}

XembedTray::~XembedTray() {
    gtk_widget_destroy(m_menu.get());
}

void XembedTray::set_visible(bool visible) {
    gtk_status_icon_set_visible(m_icon.get(), visible);
}

void XembedTray::open_menu(const GdkEvent* trigger) {
    if (trigger != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(m_menu.get()), trigger);
        return;
    }
    // Asked for over the bus or from the keyboard, with no pointer event to place it by: the
    // older call places the menu at the pointer by itself.
    gtk_menu_popup(GTK_MENU(m_menu.get()), nullptr, nullptr, nullptr, nullptr, 0,
                   gtk_get_current_event_time());
}

gboolean XembedTray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<XembedTray*>(self);
    const auto button = button_of(event->button);
    if (!button) {
        return FALSE;
    }
    if (event->type == GDK_BUTTON_PRESS) {
        tray->m_reports.icon_event({TrayIconEvent::Kind::Click, *button, ButtonState::Down});
    } else if (event->type == GDK_2BUTTON_PRESS) {
        tray->m_reports.icon_event({TrayIconEvent::Kind::DoubleClick, *button, ButtonState::Down});
    }
    // Handled here: GTK's own reactions (activate on press, the menu signal) do not follow.
    return TRUE;
}

gboolean XembedTray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<XembedTray*>(self);
    const auto button = button_of(event->button);
    if (!button) {
        return FALSE;
    }
    tray->m_reports.icon_event({TrayIconEvent::Kind::Click, *button, ButtonState::Up});
    const bool opens_menu =
        *button == MouseButton::Right ||
        (*button == MouseButton::Left && tray->m_menu_on_left_click == MenuOnLeftClick::On);
    if (opens_menu) {
        tray->open_menu(reinterpret_cast<const GdkEvent*>(event));
    }
    return TRUE;
}

void XembedTray::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) {
    // The menu asked for from the keyboard.
    static_cast<XembedTray*>(self)->open_menu(nullptr);
}

void XembedTray::on_entry_activate(GtkMenuItem*, gpointer link) {
    auto* entry = static_cast<EntryLink*>(link);
    // A copy: the handler may end the program or otherwise outlive this call.
    const std::string id = entry->id;
    entry->tray->m_reports.entry_chosen(id);
}

}  // namespace cartola::platform
