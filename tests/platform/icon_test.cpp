// A program's icon: one picture at each of its sizes, read from the files its pattern names.
#include "platform/application.h"

#include "tests/support/bus.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(ApplicationIcon, HoldsThePictureOfEachSize) {
  testsupport::ScratchDir dir;
  const QString pattern = QString::fromStdString(dir.path()) + QStringLiteral("icon-%1.png");
  for (int size : {16, 24, 32, 48, 128}) {
    QImage picture(size, size, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(pattern.arg(size)));
  }
  const QIcon icon = platform::applicationIcon(pattern);
  EXPECT_EQ(icon.availableSizes(),
            (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {128, 128}}));
  EXPECT_EQ(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}

} // namespace
