/*
 * Checks LoadingDialog's window flags, shadow and animation, its painted card, where moveToCenter
 * places it, its cancel path and what it frees on destruction. Every test builds its own dialog.
 * Children are found by object name or by carrying a movie, so the tests need no accessors on the
 * dialog.
 */
#include "shell/LoadingDialog.h"
#include "support/GuiApplication.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {


class Loading : public testing::Test {
protected:
    // Checked once per suite, since every test here creates widgets.
    static void SetUpTestSuite() { ASSERT_NE(guiApplication(), nullptr) << "no QApplication"; }
};

QLabel* tipsLabel(LoadingDialog& dialog)
{
    return dialog.findChild<QLabel*>("tips");
}

// The first child label holding a movie, or nullptr when none does.
QLabel* animationLabel(LoadingDialog& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->movie())
            return label;
    }
    return nullptr;
}

} // namespace

TEST_F(Loading, IsAFramelessTopmostToolBoxWhoseAnimationRunsFromThePackagedGif)
{
    QWidget owner;
    LoadingDialog dialog(&owner);
    dialog.setTips("正在打印");

    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The mask strips the hint flags, so the window type itself must be exactly Tool.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(dialog.minimumSize(), QSize(200, 200));
    EXPECT_EQ(dialog.maximumSize(), QSize(200, 200));
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(dialog.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->color(), QColor(32, 101, 165, 255));

    QLabel* animation = animationLabel(dialog);
    ASSERT_NE(animation, nullptr);
    QMovie* movie = animation->movie();
    EXPECT_EQ(movie->fileName(), ":/images/loading.gif");
    EXPECT_TRUE(movie->isValid());
    EXPECT_GT(movie->frameCount(), 1);
    EXPECT_EQ(movie->state(), QMovie::Running);
    // The first frame is 140 by 105, which fits inside the fixed 200 by 200 dialog.
    EXPECT_EQ(movie->currentPixmap().size(), QSize(140, 105));

    ASSERT_NE(tipsLabel(dialog), nullptr);
    EXPECT_EQ(tipsLabel(dialog)->text(), "正在打印");
    EXPECT_EQ(tipsLabel(dialog)->alignment(), Qt::AlignCenter);
}

TEST_F(Loading, PaintsAWhiteRoundedCardInsideATransparentMargin)
{
    LoadingDialog dialog;
    dialog.setGraphicsEffect(nullptr); // the card itself, without its shadow
    QImage image(dialog.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The image starts fully transparent, so any pixel the dialog does not paint keeps alpha 0.
    dialog.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);

    const QRgb white = qRgba(255, 255, 255, 255);
    // The card's edge lies between x 4 and 12 on the left and between 187 and 195 on the right.
    // (20,20) is white while (9,9) is not, which shows the corner is rounded, not square.
    for (const QPoint& inside : {QPoint(100, 186), QPoint(12, 100), QPoint(187, 100), QPoint(20, 20)})
        EXPECT_EQ(image.pixel(inside), white) << inside.x() << "," << inside.y();
    // The margin stays transparent, and so do the card's rounded corners.
    for (const QPoint& outside : {QPoint(4, 100), QPoint(100, 195), QPoint(195, 195), QPoint(9, 9), QPoint(190, 10)})
        EXPECT_EQ(qAlpha(image.pixel(outside)), 0) << outside.x() << "," << outside.y();
}

// The expected position is the widget's pos plus half the size difference from the 200 by 200
// dialog. For the top level that is 100 + (600 - 200) / 2 = 300 and 50 + (400 - 200) / 2 = 150.
// The child uses its geometry inside the parent, not its global position.
TEST_F(Loading, MoveToCenterCentresOnTheWidgetsPositionWithinItsParentAndIgnoresNull)
{
    QWidget topLevel;
    topLevel.setGeometry(100, 50, 600, 400);
    QWidget parent;
    parent.setGeometry(500, 500, 800, 600);
    QWidget child(&parent);
    child.setGeometry(40, 30, 300, 200);

    struct Row {
        const char* name;
        QWidget* widget;
        QPoint expected;
    };
    const Row rows[] = {
        {"top level", &topLevel, QPoint(100 + 200, 50 + 100)},
        {"child, in its parent's coordinates", &child, QPoint(40 + 50, 30 + 0)},
        {"null", nullptr, QPoint(7, 9)},
    };
    for (const Row& row : rows) {
        // A new dialog for each row, moved to (7, 9) first so the null row can show that nothing
        // moved.
        LoadingDialog dialog;
        dialog.move(7, 9);
        dialog.moveToCenter(row.widget);
        EXPECT_EQ(dialog.pos(), row.expected) << row.name;
    }
}

TEST_F(Loading, CancelThroughTheMetaObjectEmitsCancelWaitingThenEndsWithMinusOne)
{
    LoadingDialog dialog;
    int emitted = 0;
    bool visibleWhenEmitted = false;
    EXPECT_GE(dialog.metaObject()->indexOfSignal("cancelWaiting()"), 0);
    QObject::connect(&dialog, &LoadingDialog::cancelWaiting, [&] {
        ++emitted;
        visibleWhenEmitted = dialog.isVisible();
    });
    bool invoked = false;
    // Runs once exec has started its loop; invoking by name succeeds only if cancelBtnClicked is
    // reachable through the meta-object.
    QTimer::singleShot(0, &dialog, [&] { invoked = QMetaObject::invokeMethod(&dialog, "cancelBtnClicked"); });
    // Ends a dialog that was never cancelled, so the test fails instead of hanging.
    QTimer::singleShot(10000, &dialog, &QDialog::reject);

    // -1 differs from the 0 that the fallback reject would give, so it proves the cancel path
    // ended the dialog.
    EXPECT_EQ(dialog.exec(), -1);
    EXPECT_TRUE(invoked);
    EXPECT_EQ(emitted, 1);
    // The signal was emitted while the dialog was still shown, before it closed.
    EXPECT_TRUE(visibleWhenEmitted);
}

TEST_F(Loading, DestructionReleasesTheMovie)
{
    auto* dialog = new LoadingDialog;
    // QPointer turns null when the QMovie is destroyed, so the check below shows that deleting the
    // dialog deletes the movie.
    QPointer<QMovie> movie = animationLabel(*dialog)->movie();
    ASSERT_FALSE(movie.isNull());
    delete dialog;
    EXPECT_TRUE(movie.isNull());
}
