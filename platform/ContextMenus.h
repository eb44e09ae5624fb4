// Context menus that open without a loop of their own.
//
// A menu opened with QMenu::exec runs an event loop until it closes. Opened
// from a message handled inside a wait of an exchange, that loop holds the
// wait (and so the reading, a Set waiting behind it, or the stop) for as
// long as the menu stays open. Some of Qt's widgets open their context
// menus that way: a widget whose menu is its actions (Qt::ActionsContextMenu),
// the spin boxes and the scroll bars. Once WatchContextMenus has been called,
// the application opens theirs as popups instead, with the same entries:
// the right-click is handled at once, and whatever is chosen from the menu
// runs when it is chosen, as a message. Widgets that already open theirs as
// popups (line edits, text views, labels) are left to Qt.
//
// Everything here runs on the window thread.
#ifndef QUORVIN_PLATFORM_CONTEXTMENUS_H
#define QUORVIN_PLATFORM_CONTEXTMENUS_H

class QMenu;
class QWidget;

namespace platform {

// From this call on, for every widget of the application. Needs the
// application object; further calls do nothing. Every Form calls it.
void WatchContextMenus();

// The menu `widget` would open with a loop of its own, made to open as a
// popup and not yet shown; null when the widget opens its own without a
// loop, or has none. The menu belongs to the widget and deletes itself
// once closed.
QMenu* PopupContextMenu(QWidget* widget);

}  // namespace platform

#endif
