// A scope guard that calls a member function with one argument on exit,
// unless dismissed. An exception the call throws is swallowed.
#pragma once

namespace Tarnwell {
namespace Util {

template <class Object, class Argument>
class MemberCallGuard {
public:
    using Member = void (Object::*)(Argument);

    MemberCallGuard(Object* object, Member member, Argument argument)
        : m_object(object), m_member(member), m_argument(argument) {}
    ~MemberCallGuard() {
        if (m_dismissed) return;
        try {
            (m_object->*m_member)(m_argument);
        } catch (...) {}
    }
    MemberCallGuard(const MemberCallGuard&) = delete;
    MemberCallGuard& operator=(const MemberCallGuard&) = delete;

    void Dismiss() { m_dismissed = true; }

private:
    bool m_dismissed = false;
    Object* m_object;
    Member m_member;
    Argument m_argument;
};

}  // namespace Util
}  // namespace Tarnwell
