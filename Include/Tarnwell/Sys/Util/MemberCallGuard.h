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
        : object_(object), member_(member), argument_(argument) {}
    ~MemberCallGuard() {
        if (dismissed_) return;
        try {
            (object_->*member_)(argument_);
        } catch (...) {}
    }
    MemberCallGuard(const MemberCallGuard&) = delete;
    MemberCallGuard& operator=(const MemberCallGuard&) = delete;

    void Dismiss() { dismissed_ = true; }

private:
    bool dismissed_ = false;
    Object* object_;
    Member member_;
    Argument argument_;
};

}  // namespace Util
}  // namespace Tarnwell
