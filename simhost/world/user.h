// The person in front of the host: who answers its requesters. The world asks through this
// interface so that the host libraries need not know how the user is played; sessions seat
// the scripted user (session/script.h) here.
#pragma once

#include <memory>
#include <string>

namespace sim {

class User {
public:
  virtual ~User() = default;

  // The answer for a requester that opens now.
  struct Answer {
    bool fromScript = false;
    int line = 0;
    std::string clip; // scene requester: the clip's name, "" = cancel
    bool yes = false; // text requester
  };
  virtual Answer takeChooseAnswer() = 0;
  // The text requester shows `text`.
  virtual Answer takeTextAnswer(const std::u16string &text) = 0;
  // "file:line" for messages about a line of the script.
  virtual std::string where(int line) const = 0;
  // An answer the host cannot follow (a clip that is not there).
  virtual void scriptError(const std::string &message) = 0;
  // The world is going: stop whatever the user has hooked into it.
  virtual void shutdown() = 0;
};

// Makes the user that each new world seats; without a factory the world seats nobody in
// particular (requesters cancel and say no).
using UserFactory = std::unique_ptr<User> (*)();
void setUserFactory(UserFactory factory);
std::unique_ptr<User> makeUser();

} // namespace sim
