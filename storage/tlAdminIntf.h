// What the storage layer calls of import, export and administration: the application
// options dialog. The administration library implements it and registers it while it
// lives; storage never includes one of its headers. Main thread only.
#pragma once

/// The pages of the application options dialog.
enum TAppOptPage : int { aopGeneral = 0, aopExitCmds = 1, aopFileViewer = 2, aopOpenCmds = 3 };

class IAppOptions {
 public:
  virtual ~IAppOptions() = default;
  /// Shows the options dialog modally with page APageIndex (a TAppOptPage) active.
  virtual void ShowAppOptForm(int APageIndex) = 0;
};

namespace tlAdminIntf {

namespace detail {
inline IAppOptions*& OptSlot() {
  static IAppOptions* p = nullptr;
  return p;
}
}  // namespace detail

/// The registered options dialog; null while none is registered.
inline IAppOptions* AppOptions() { return detail::OptSlot(); }
/// Registration by the implementing class (null when it goes away).
inline void SetAppOptions(IAppOptions* AOptions) { detail::OptSlot() = AOptions; }

}  // namespace tlAdminIntf
