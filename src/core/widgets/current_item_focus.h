#pragma once

class QAbstractItemView;
class QApplication;

namespace kav {

// Qt's accessibles read a view's current item as focused whether the view has the focus or
// not, so tools would meet a focused item after the focus left the view: the view lets its
// current item go with the focus and takes the same one back when the focus returns.
void keepCurrentItemWithFocus(QAbstractItemView *view);

// Qt reads a tab row's current tab as focused whether the row has the focus or not (the
// settings page's "Şubeler", "Personel", "Hizmetler"): every tab row reads it so only while
// it has the focus, still selected otherwise. Installed once per application; later calls do
// nothing.
void installCurrentTabFocus(QApplication &app);

} // namespace kav
