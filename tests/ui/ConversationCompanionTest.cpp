// The conversation area and composer over the real coordinator (with fake voice and agent around
// it): text typed into the composer and sent with Return becomes the coordinator's user entry
// (trimmed by it) and shows as the area's bubble; a blank text adds nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

#include "core/CompanionManagerFixture.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "ui/CompanionManagerCompanionModel.h"
#include "ui/island/KestrinComposer.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"

namespace kestrin::test {
namespace {

// Adds key input on top of the coordinator fixture: each helper sends a single KeyPress straight
// to the widget, with no release.
class ConversationCompanionTest : public CompanionManagerFixture {
 protected:
  // Key code 0 with the character as the event's text, so only the text carries what was typed.
  void type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(w, &press);
    }
  }
  void returnKey(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
};

TEST_F(ConversationCompanionTest, TypedTextBecomesTheCoordinatorsUserEntry) {
  // The coordinator is made and started, and its posted work drained, before the model and the
  // controller are built over it.
  make();
  manager->start();
  drainEvents();
  FakeScreenProvider screens;
  screens.screenList = {FakeScreenProvider::plain(QStringLiteral("main"), QRectF(0, 0, 1512, 982))};
  CompanionManagerCompanionModel model(*manager);
  KestrinToolbarController controller(model, screens, clock);
  controller.show();
  controller.setExpanded(true);
  KestrinExpandedPanel* panel = controller.view()->expandedPanel();
  ASSERT_NE(panel, nullptr);
  KestrinComposer* composer = panel->composerArea();
  KestrinConversationArea* area = panel->conversationArea();
  EXPECT_TRUE(area->showsEmptyState());

  // The focus is set before each text, since a Return hands the text on and drops the composer's
  // focus.
  controller.view()->focusComposer();
  type(composer->editor(), QStringLiteral("   "));
  returnKey(composer->editor());
  drainEvents();
  EXPECT_TRUE(manager->conversation().entries().empty()) << "a blank text adds nothing";
  EXPECT_TRUE(area->showsEmptyState());

  controller.view()->focusComposer();
  type(composer->editor(), QStringLiteral("  open the notes folder \n"));
  returnKey(composer->editor());
  drainEvents();
  ASSERT_FALSE(manager->conversation().entries().empty());
  const ConversationEntry& first = manager->conversation().entries().front();
  EXPECT_EQ(first.role, ConversationEntry::Role::user);
  // The leading spaces, the trailing space and the line break are gone; the composer hands text on
  // as typed, so this trimming is the coordinator's.
  EXPECT_EQ(first.text, QStringLiteral("open the notes folder"));
  EXPECT_FALSE(area->showsEmptyState());
  ASSERT_FALSE(area->rowIDs().empty());
  // The area's first row is keyed by the coordinator's entry id, and its text is the trimmed one.
  EXPECT_EQ(area->rowIDs().front(), first.id);
  EXPECT_EQ(area->rowText(first.id), QStringLiteral("open the notes folder"));
  // The composer is emptied once the text has been sent.
  EXPECT_EQ(controller.view()->composerText(), QString());
}

}  // namespace
}  // namespace kestrin::test
