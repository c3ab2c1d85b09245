/*
 * Each grant asks the host for one right and then rereads all three, so what is shown comes from a
 * fresh check and not from the request's own answer. The public calls detach their coroutine and
 * return at once. The object may be destroyed while a coroutine waits, so each holds a QPointer to
 * itself and tests it after waiting, before touching a member.
 */
#include "onboarding/onboarding_state.h"

#include "async/detach.h"
#include "host_clients/permissions.h"
#include "host_clients/tray_service.h"

namespace parlivo {

QCoro::Task<> OnboardingState::_refresh() {
  QPointer<OnboardingState> self(this);
  auto check = Permissions::check();
  const PermissionStatus rights = co_await std::move(check);
  if (!self) co_return;
  mic_ = rights.mic;
  screen_ = rights.screen;
  emit rightsChanged();
  // Microphone and screen are already announced, so a slow notification answer does not hold them
  // back.
  auto status = TrayService::notifStatus();
  const std::optional<bool> notif = co_await std::move(status);
  if (!self) co_return;
  notif_ = notif;
  emit rightsChanged();
}

QCoro::Task<> OnboardingState::_grantMic() {
  QPointer<OnboardingState> self(this);
  auto request = Permissions::requestMic();
  co_await std::move(request);
  if (!self) co_return;
  auto refresh = _refresh();
  co_await std::move(refresh);
}

QCoro::Task<> OnboardingState::_grantScreen() {
  QPointer<OnboardingState> self(this);
  auto request = Permissions::requestScreen();
  co_await std::move(request);
  if (!self) co_return;
  auto refresh = _refresh();
  co_await std::move(refresh);
}

QCoro::Task<> OnboardingState::_grantNotif() {
  QPointer<OnboardingState> self(this);
  auto request = TrayService::requestNotification();
  const bool granted = co_await std::move(request);
  // A refusal opens the system's settings; the refresh follows either way.
  if (!granted) {
    auto open = TrayService::openNotificationSettings();
    co_await std::move(open);
  }
  if (!self) co_return;
  auto refresh = _refresh();
  co_await std::move(refresh);
}

void OnboardingState::shown() {
  if (shown_) return;
  shown_ = true;
  detach(_refresh(), "[onboarding] refresh");
}

void OnboardingState::grantMic() { detach(_grantMic(), "[onboarding] microphone"); }
void OnboardingState::grantScreen() { detach(_grantScreen(), "[onboarding] screen"); }
void OnboardingState::grantNotif() { detach(_grantNotif(), "[onboarding] notifications"); }

}  // namespace parlivo
