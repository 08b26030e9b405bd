/*
 * Builds the microphone menu's face: the given elided name label and a chevron icon in a row,
 * inside a button whose own paintEvent draws nothing. Both children ignore the mouse, so clicks on
 * them reach the button.
 */
#include "ui/windows/MicrophoneMenuButton.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/windows/ElidedTextLabel.h"

namespace kestrin {

MicrophoneMenuButton::MicrophoneMenuButton(ElidedTextLabel* name, QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  pointerCursor(this, true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // Reparenting makes the button the label's owner.
  name->setParent(this);
  name->setFont(kestrinFont(11, KestrinFontWeight::medium));
  name->setColor(DS::SystemColors::labelSecondary());
  name->setAlignment(Qt::AlignRight);
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* chevron = new QLabel(this);
  chevron->setPixmap(kestrinIconPixmap(QStringLiteral("chevron.up.chevron.down"), DS::SystemColors::labelSecondary(), 8, devicePixelRatioF()));
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Stretch 1 gives the name all the spare width up to the 170 cap. Below its full width, the
  // label shortens its middle instead of growing.
  layout->addWidget(name, 1);
  layout->addWidget(chevron);
  setMaximumWidth(170);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

}  // namespace kestrin
