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
    RefPtr(T* object) : m_object(object) {  // NOLINT: implicit like a raw pointer
        if (m_object) m_object->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.m_object) {}
    RefPtr(RefPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~RefPtr() {
        if (m_object) m_object->Release();
    }
    RefPtr& operator=(const RefPtr& other) { return Assign(other.m_object); }
    RefPtr& operator=(T* object) { return Assign(object); }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    // Takes over a reference the caller already holds.
    static RefPtr Adopt(T* object) {
        RefPtr p;
        p.m_object = object;
        return p;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    RefPtr& Assign(T* object) {
        if (object) object->AddRef();
        T* old = m_object;
        m_object = object;
        if (old) old->Release();
        return *this;
    }
    T* m_object = nullptr;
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

    std::int32_t GetInputCount() const { return m_inputCount; }
    bool HasInput(std::int32_t slot) const;
    JobData* GetInput(std::int32_t slot) const;
    JobData* GetOutput() const { return m_output.get(); }
    void ReleaseOutput() { m_output = nullptr; }
    Job* GetNext() const { return m_next.get(); }
    std::int32_t GetNextSlot() const { return m_nextSlot; }
    bool Succeeded() const { return m_succeeded.load(std::memory_order_acquire); }
    bool Failed() const { return !Succeeded(); }
    bool IsSkipped() const { return m_skip.load(std::memory_order_acquire); }
    void SetSkip(bool skip) { m_skip.store(skip, std::memory_order_release); }
    bool RunsInline() const { return m_runInline; }
    void SetRunInline(bool runInline) { m_runInline = runInline; }

protected:
    // For Execute: the job's result passed to its next job.
    void SetOutput(JobData* data) { m_output = data; }

private:
    std::int32_t m_inputCount;
    RefPtr<JobData> m_inputs[kMaxInputs];
    RefPtr<JobData> m_output;
    RefPtr<Job> m_next;
    std::int32_t m_nextSlot = 0;
    bool m_runInline = false;
    std::atomic<bool> m_succeeded{true};
    std::atomic<bool> m_skip{false};
};

}  // namespace Jobs
}  // namespace Tarnwell
