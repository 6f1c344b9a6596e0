/*
 * Lays ten radio buttons in equal columns, each with a group id equal to its item index, so that
 * the selection is read and set through those ids and checkedId() gives -1 when nothing is
 * checked.
 */
#include "relay/radiogroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QResizeEvent>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace utide {

namespace {
constexpr int kItemInset = 8; // pixels from a column's left edge to its radio button
constexpr int kItemHeight = 24;
} // namespace

RadioGroup::RadioGroup(QWidget *parent) : QGroupBox(parent), buttons_(new QButtonGroup(this)) {
  for (int i = 0; i < kItems; ++i) {
    auto *button = new QRadioButton(this);
    button->setObjectName(QStringLiteral("item%1").arg(i));
    buttons_->addButton(button, i);
  }
  // idClicked comes from clicks only; the setChecked() calls in setItemIndex do not raise it.
  connect(buttons_, &QButtonGroup::idClicked, this, &RadioGroup::itemClicked);
  placeItems();
}

int RadioGroup::itemIndex() const { return buttons_->checkedId(); }

void RadioGroup::setItemIndex(int index) {
  if (index < -1 || index >= kItems)
    throw std::out_of_range("radio group item index " + std::to_string(index) + " out of range");
  if (index >= 0) {
    buttons_->button(index)->setChecked(true);
    return;
  }
  // An exclusive group never lets its last checked button go; clearing needs a moment without.
  if (QAbstractButton *checked = buttons_->checkedButton()) {
    buttons_->setExclusive(false);
    checked->setChecked(false);
    buttons_->setExclusive(true);
  }
}

QRadioButton *RadioGroup::item(int index) const {
  // The cast holds because the constructor adds only radio buttons; an index outside 0 to 9 gives
  // null.
  return static_cast<QRadioButton *>(buttons_->button(index));
}

void RadioGroup::setItemsTop(int top) {
  itemsTop_ = top;
  placeItems();
}

void RadioGroup::resizeEvent(QResizeEvent *event) {
  QGroupBox::resizeEvent(event);
  placeItems();
}

void RadioGroup::placeItems() {
  // Whole pixels: a width of 405 gives columns of 40, item 3 starts at 128 and is 32 wide, and 5
  // pixels stay free at the right.
  const int column = width() / kItems;
  for (int i = 0; i < kItems; ++i)
    item(i)->setGeometry(i * column + kItemInset, itemsTop_, std::max(column - kItemInset, 0),
                         kItemHeight);
}

} // namespace utide
