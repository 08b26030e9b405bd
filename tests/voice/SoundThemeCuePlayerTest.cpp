// Every cue plays a sound the freedesktop theme has; names that are not a cue's play nothing.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <string>

#include "fakes/platform/FakeSoundEventPlayer.h"
#include "voice/cues/SoundThemeCuePlayer.h"
#include "voice/cues/ZindoAudioCue.h"

namespace kestrin {
namespace {

// The five cues listed are checked one at a time. Each cue's sound name goes through the player,
// and the name the player hands to the event player must exist as an .oga file in the freedesktop
// stereo theme, so this test needs that theme installed.
TEST(SoundThemeCuePlayerTest, EachCuePlaysAThemeSoundThatExists) {
  test::FakeSoundEventPlayer events;
  SoundThemeCuePlayer player(events);
  const ZindoAudioCue cues[] = {ZindoAudioCue::recordingStarted, ZindoAudioCue::recordingStopped,
                                ZindoAudioCue::runSucceeded, ZindoAudioCue::runFailed, ZindoAudioCue::approvalPrompt};
  for (ZindoAudioCue cue : cues) {
    const std::string_view name = zindoAudioCueSoundName(cue);
    // Cleared for every cue so that the size check counts only this cue's play.
    events.played.clear();
    player.play(name);
    ASSERT_EQ(events.played.size(), 1u) << name;
    const QString file =
        QStringLiteral("/usr/share/sounds/freedesktop/stereo/%1.oga").arg(QString::fromStdString(events.played[0]));
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  }
  // Names outside the cue set, the empty one included, must not reach the event player at all.
  for (const char* unknown : {"Sosumi", "", "pop"}) {
    events.played.clear();
    player.play(unknown);
    EXPECT_TRUE(events.played.empty()) << unknown;
  }
}

}  // namespace
}  // namespace kestrin
