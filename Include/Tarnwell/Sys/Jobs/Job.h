// Units of work linked output to input. A job runs once all its inputs are
// present; a failed job makes every job behind it fail without running.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Tarnwell {
namespace Jobs {

// An intrusive reference: assignment adds a reference to the new object,
// then releases the old one; destruction releases.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(T* object) : object_(object) {  // NOLINT: implicit like a raw pointer
        if (object_) object_->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
    RefPtr(RefPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    ~RefPtr() {
        if (object_) object_->Release();
    }
    RefPtr& operator=(const RefPtr& other) { return Assign(other.object_); }
    RefPtr& operator=(T* object) { return Assign(object); }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            T* old = object_;
            object_ = other.object_;
            other.object_ = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    // Takes over a reference the caller already holds.
    static RefPtr Adopt(T* object) {
        RefPtr p;
        p.object_ = object;
        return p;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    RefPtr& Assign(T* object) {
        if (object) object->AddRef();
        T* old = object_;
        object_ = object;
        if (old) old->Release();
        return *this;
    }
    T* object_ = nullptr;
};

// Data passed between jobs; the base itself stands for the missing output
// of a failed job.
class JobData : public Lock::RefCounted {};

// The type code of four characters, most significant first ("read", "writ").
constexpr std::uint32_t MakeTypeCode(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

class Job : public Lock::RefCounted {
public:
    static constexpr std::int32_t kMaxInputs = 4;

    explicit Job(std::int32_t inputCount);  // cut to 0..4
    ~Job() override;

    virtual bool Execute() = 0;
    virtual std::uint32_t GetTypeCode() const = 0;
    virtual bool IsReady() const;

    void SetInput(std::int32_t slot, JobData* data);
    void SetNext(Job* next, std::int32_t slot);
    // A skipped job fails without Execute; otherwise succeeded is Execute's result.
    bool Run();

    std::int32_t GetInputCount() const { return inputCount_; }
    bool HasInput(std::int32_t slot) const;
    JobData* GetInput(std::int32_t slot) const;
    JobData* GetOutput() const { return output_.get(); }
    void ReleaseOutput() { output_ = nullptr; }
    Job* GetNext() const { return next_.get(); }
    std::int32_t GetNextSlot() const { return nextSlot_; }
    bool Succeeded() const { return succeeded_.load(std::memory_order_acquire); }
    bool Failed() const { return !Succeeded(); }
    bool IsSkipped() const { return skip_.load(std::memory_order_acquire); }
    void SetSkip(bool skip) { skip_.store(skip, std::memory_order_release); }
    bool RunsInline() const { return runInline_; }
    void SetRunInline(bool runInline) { runInline_ = runInline; }

protected:
    // For Execute: the job's result passed to its next job.
    void SetOutput(JobData* data) { output_ = data; }

private:
    std::int32_t inputCount_;
    RefPtr<JobData> inputs_[kMaxInputs];
    RefPtr<JobData> output_;
    RefPtr<Job> next_;
    std::int32_t nextSlot_ = 0;
    bool runInline_ = false;
    std::atomic<bool> succeeded_{true};
    std::atomic<bool> skip_{false};
};

}  // namespace Jobs
}  // namespace Tarnwell
