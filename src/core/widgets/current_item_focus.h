#pragma once

class QAbstractItemView;

namespace kav {

// Qt's accessibles read a view's current item as focused whether the view has the focus or
// not, so tools would meet a focused item after the focus left the view: the view lets its
// current item go with the focus and takes the same one back when the focus returns.
void keepCurrentItemWithFocus(QAbstractItemView *view);

} // namespace kav
