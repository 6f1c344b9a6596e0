// The relay window's radio group: a captioned frame over one row of radio items, one per slot
// shown, selected by index as the slots are numbered from 0 (-1: no item selected). The frame may
// hold further controls above and below the row; the row's top is a property of the layout.
#pragma once

#include <QGroupBox>

class QButtonGroup;
class QRadioButton;

namespace utide {

class RadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(int itemsTop READ itemsTop WRITE setItemsTop)

public:
  // Items in the row, in as many columns.
  static constexpr int kItems = 10;

  explicit RadioGroup(QWidget *parent = nullptr);

  // The selected item, -1 when none is.
  int itemIndex() const;
  // Selects item INDEX, or no item for -1; emits nothing. Any other index throws
  // std::out_of_range and leaves the selection as it was.
  void setItemIndex(int index);
  QRadioButton *item(int index) const;

  // Top of the row of items inside the frame, in pixels.
  int itemsTop() const { return itemsTop_; }
  void setItemsTop(int top);

signals:
  // The user clicked item INDEX (programmatic selections do not emit it).
  void itemClicked(int index);

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  // Each item gets one column of a tenth of the frame's width, the item's radio button a few
  // pixels in from the column's left edge.
  void placeItems();

  QButtonGroup *buttons_;
  int itemsTop_ = 0;
};

} // namespace utide
