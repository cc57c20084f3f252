/*
 * Keeps one process-wide factory pointer and builds each new user through it, or an AbsentUser
 * while none is set.
 */
#include "user.h"

namespace sim {

namespace {

// Nobody at the screen: every requester is cancelled or declined.
class AbsentUser : public User {
public:
  Answer takeChooseAnswer() override { return {}; }
  Answer takeTextAnswer(const std::u16string &) override { return {}; }
  std::string where(int line) const override { return "line " + std::to_string(line); }
  void scriptError(const std::string &) override {}
  void shutdown() override {}
};

UserFactory &factory() {
  // Initialised on the first call, so even a call during another file's static initialisation
  // finds it ready.
  static UserFactory f = nullptr;
  return f;
}

} // namespace

void setUserFactory(UserFactory f) {
  factory() = f;
}

std::unique_ptr<User> makeUser() {
  if (factory() != nullptr) {
    return factory()();
  }
  return std::make_unique<AbsentUser>();
}

} // namespace sim
