// The face following the real coordinator (with fake voice and agent around it): a held
// shortcut opens the listening face with the microphone, a run's end shows its outcome.

#include <gtest/gtest.h>

#include "core/CompanionManagerFixture.h"
#include "ui/face/CompanionManagerFaceModel.h"
#include "ui/face/KestrinFaceView.h"

namespace kestrin::test {
namespace {

using E = KestrinFaceExpression;

class CompanionManagerFaceModelTest : public CompanionManagerFixture {};

TEST_F(CompanionManagerFaceModelTest, TheFaceShowsWhatTheCoordinatorDoes) {
  make();
  manager->start();
  drainEvents();
  CompanionManagerFaceModel model(*manager);
  KestrinFaceView face(clock);
  face.followCompanion(&model);
  face.show();
  EXPECT_EQ(face.expression(), E::neutral);

  press();
  EXPECT_EQ(face.expression(), E::listening);
  recorder.setLevel(0.9);
  drainEvents();
  advance(80);
  EXPECT_NEAR(face.currentFrame().openness, 0.9, 1e-9);

  release();
  EXPECT_EQ(face.expression(), E::working);  // transcribing glances like working
  runToEnd({QStringLiteral("Git failed."), WorkspaceCommandResultStatus::failed});
  EXPECT_EQ(face.expression(), E::sad);
  advance(4000);  // the finished status returns to idle
  EXPECT_EQ(face.expression(), E::neutral);
}

}  // namespace
}  // namespace kestrin::test
