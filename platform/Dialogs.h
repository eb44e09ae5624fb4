// Modal message boxes. Each returns when the operator closes it and handles
// window messages meanwhile, so timers go on firing and other handlers may
// run inside the call.
#ifndef QUORVIN_PLATFORM_DIALOGS_H
#define QUORVIN_PLATFORM_DIALOGS_H

#include <QString>
#include <functional>

namespace platform {

enum class BoxKind { Plain, Information, Error };

// Plain box: the text and an OK button, captioned with the application title.
void ShowMessage(const QString& text);
// Information box: caption "Information", the information icon and OK.
void ShowInformation(const QString& text);
// Error box: the error icon and OK, captioned with the application title.
// The text is shown as given.
void ShowErrorBox(const QString& text);

// Closes every box that is open, as if OK were pressed. For a program that
// must end now.
void DismissOpenBoxes();

// Tests stand in for the operator: with a hook set, no box is shown; the
// hook is called with what the box would show, and the box counts as closed
// when the hook returns. The hook may let time pass (messages are handled
// inside it as they would be inside the box).
using BoxHook = std::function<void(BoxKind kind, const QString& caption, const QString& text)>;
void SetBoxHook(BoxHook hook);

}  // namespace platform

#endif
