#include "voice/dictation/DictationAppCategory.h"

#include <QSet>
#include <QStringList>

namespace kestrin {

namespace {

// Lower-cased once: matching ignores case.
QSet<QString> lowered(const QStringList& ids) {
  QSet<QString> set;
  for (const QString& id : ids) set.insert(id.toLower());
  return set;
}

const QSet<QString>& emailIds() {
  static const QSet<QString> ids = lowered({
      // The original bundle identifiers.
      QStringLiteral("com.apple.mail"), QStringLiteral("com.microsoft.Outlook"),
      QStringLiteral("com.readdle.smartemail-macOS"), QStringLiteral("com.superhuman.electron"),
      // Thunderbird (Debian, Flatpak, Mozilla's tarball), Evolution, Geary, KMail, Claws Mail,
      // Mailspring, Betterbird.
      QStringLiteral("thunderbird"), QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("net.thunderbird.Thunderbird"),
      QStringLiteral("mozilla-thunderbird"), QStringLiteral("org.gnome.Evolution"), QStringLiteral("evolution"),
      QStringLiteral("org.gnome.Geary"), QStringLiteral("geary"), QStringLiteral("org.kde.kmail2"),
      QStringLiteral("kmail"), QStringLiteral("claws-mail"), QStringLiteral("com.getmailspring.Mailspring"),
      QStringLiteral("mailspring"), QStringLiteral("eu.betterbird.Betterbird"), QStringLiteral("betterbird"),
  });
  return ids;
}

const QSet<QString>& chatIds() {
  static const QSet<QString> ids = lowered({
      QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.hnc.Discord"), QStringLiteral("com.apple.MobileSMS"),
      QStringLiteral("ru.keepcoder.Telegram"), QStringLiteral("net.whatsapp.WhatsApp"),
      // Slack, Discord, Signal, Telegram, Element, WhatsApp (the Linux wrappers), and the
      // messengers of the two big desktops.
      QStringLiteral("slack"), QStringLiteral("com.slack.Slack"), QStringLiteral("discord"),
      QStringLiteral("com.discordapp.Discord"), QStringLiteral("signal-desktop"), QStringLiteral("org.signal.Signal"),
      QStringLiteral("org.telegram.desktop"), QStringLiteral("telegramdesktop"), QStringLiteral("telegram-desktop"),
      QStringLiteral("im.riot.Riot"), QStringLiteral("element-desktop"), QStringLiteral("io.element.Element"),
      QStringLiteral("whatsapp-for-linux"), QStringLiteral("com.github.eneshecan.WhatsAppForLinux"),
      QStringLiteral("org.gnome.Fractal"), QStringLiteral("org.gnome.Polari"), QStringLiteral("org.kde.neochat"),
  });
  return ids;
}

// Terminals: the original's four and the Linux ones. Kept apart because the paste key differs.
const QStringList& terminalIdList() {
  static const QStringList ids{
      QStringLiteral("com.apple.Terminal"), QStringLiteral("com.googlecode.iterm2"), QStringLiteral("dev.warp.Warp-Stable"),
      QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("com.github.wez.wezterm"),
      QStringLiteral("org.gnome.Terminal"), QStringLiteral("gnome-terminal"), QStringLiteral("org.gnome.Console"),
      QStringLiteral("org.gnome.Ptyxis"), QStringLiteral("org.kde.konsole"), QStringLiteral("konsole"),
      QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("debian-xterm"), QStringLiteral("debian-uxterm"),
      QStringLiteral("kitty"), QStringLiteral("Alacritty"), QStringLiteral("org.alacritty.Alacritty"),
      QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("wezterm"), QStringLiteral("ghostty"),
      QStringLiteral("xfce4-terminal"), QStringLiteral("terminator"), QStringLiteral("com.gexperts.Tilix"),
      QStringLiteral("tilix"), QStringLiteral("lxterminal"), QStringLiteral("mate-terminal"), QStringLiteral("qterminal"),
      QStringLiteral("foot"), QStringLiteral("rxvt-unicode"), QStringLiteral("urxvt"), QStringLiteral("st"),
      QStringLiteral("dev.warp.Warp"), QStringLiteral("warp-terminal"), QStringLiteral("io.elementary.terminal"),
  };
  return ids;
}

const QSet<QString>& terminalIds() {
  static const QSet<QString> ids = lowered(terminalIdList());
  return ids;
}

const QSet<QString>& codeEditorOrTerminalIds() {
  static const QSet<QString> ids = [] {
    QSet<QString> set = lowered({
        QStringLiteral("com.microsoft.VSCode"), QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("com.apple.dt.Xcode"),
        // VS Code (Microsoft's package, Snap, Flatpak, Code - OSS, VSCodium), Cursor, Sublime
        // Text, Zed, Kate, GNOME Builder, Emacs, gVim, the JetBrains IDEs.
        QStringLiteral("code"), QStringLiteral("code-url-handler"), QStringLiteral("code_code"),
        QStringLiteral("com.visualstudio.code"), QStringLiteral("code-oss"), QStringLiteral("codium"),
        QStringLiteral("com.vscodium.codium"), QStringLiteral("cursor"), QStringLiteral("sublime_text"),
        QStringLiteral("com.sublimetext.three"), QStringLiteral("dev.zed.Zed"), QStringLiteral("zed"),
        QStringLiteral("org.kde.kate"), QStringLiteral("org.gnome.Builder"), QStringLiteral("emacs"),
        QStringLiteral("gvim"), QStringLiteral("org.vim.Vim"), QStringLiteral("jetbrains-idea"),
        QStringLiteral("jetbrains-idea-ce"), QStringLiteral("jetbrains-pycharm"), QStringLiteral("jetbrains-pycharm-ce"),
        QStringLiteral("jetbrains-clion"), QStringLiteral("jetbrains-goland"), QStringLiteral("jetbrains-webstorm"),
    });
    set.unite(terminalIds());
    return set;
  }();
  return ids;
}

bool holds(const QSet<QString>& ids, const std::optional<QString>& id) {
  return id && !id->isEmpty() && ids.contains(id->toLower());
}

}  // namespace

DictationAppCategory dictationAppCategory(const std::optional<QString>& bundleIdentifier) {
  if (holds(emailIds(), bundleIdentifier)) return DictationAppCategory::email;
  if (holds(chatIds(), bundleIdentifier)) return DictationAppCategory::chat;
  if (holds(codeEditorOrTerminalIds(), bundleIdentifier)) return DictationAppCategory::codeEditorOrTerminal;
  return DictationAppCategory::unknown;
}

QString dictationAppCategoryRawValue(DictationAppCategory category) {
  switch (category) {
    case DictationAppCategory::email: return QStringLiteral("email");
    case DictationAppCategory::chat: return QStringLiteral("chat");
    case DictationAppCategory::codeEditorOrTerminal: return QStringLiteral("code_editor_or_terminal");
    case DictationAppCategory::unknown: break;
  }
  return QStringLiteral("unknown");
}

std::optional<QString> dictationAppCategoryStyleHint(DictationAppCategory category) {
  switch (category) {
    case DictationAppCategory::email:
      return QStringLiteral(
          "The text will be pasted into an email compose field.\n"
          "Use complete sentences, proper capitalization, punctuation, and paragraph breaks.\n"
          "Do not invent greetings, sign-offs, or signatures.");
    case DictationAppCategory::chat:
      return QStringLiteral(
          "The text will be pasted into a chat message field.\n"
          "Keep the casual register and the speaker's phrasing.\n"
          "Do not add a trailing period to a short single-sentence message.\n"
          "Do not force formal capitalization.");
    case DictationAppCategory::codeEditorOrTerminal:
      return QStringLiteral(
          "The text will be pasted into a code editor or terminal.\n"
          "Remove filler words only.\n"
          "Never introduce smart quotes, typographic dashes, or extra punctuation.\n"
          "Never 'correct' identifiers, commands, flags, or paths.");
    case DictationAppCategory::unknown: break;
  }
  return std::nullopt;
}

bool dictationAppIsTerminal(const std::optional<QString>& bundleIdentifier) {
  return holds(terminalIds(), bundleIdentifier);
}

}  // namespace kestrin
