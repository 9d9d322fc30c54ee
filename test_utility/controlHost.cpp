// Loading the control object, its calling thread, and the queued hand-over
// to the dialog's thread.
#include "controlHost.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "sys/module.h"

using namespace host;
using dialogs::UiBridge;

namespace {

// The control's module beside the host layer's library, which every
// program of the system loads from its own library folder; the bare name
// (the loader's search path) when it is not there. The folder is worked
// out here because a loader search from an intercepted dlopen (as under
// the sanitizers) does not see the program's own run path.
std::string DefaultModule() {
  const std::string library = ModuleFileName(reinterpret_cast<const void*>(&host::SysFreeString));
  if (!library.empty()) {
    const std::string beside = ModuleDirectory(library) + "/" + kControlModule;
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return kControlModule;
}

}  // namespace

CreatedControl CreateControlObject() {
  CreatedControl created;
  const char* configured = std::getenv(kControlModuleVariable);
  const std::string found = configured && *configured ? std::string(configured) : DefaultModule();
  const char* module = found.c_str();
  // The module stays loaded for the life of the process: the control and
  // the service object it loads may keep threads running until they are released.
  std::string why;
  ModuleHandle handle = LoadModule(module, &why);
  if (!handle) {
    created.error = QStringLiteral("cannot load the Line Display control object: %1")
                        .arg(QString::fromLocal8Bit(why.c_str()));
    return created;
  }
  using CreateFn = HRESULT (*)(linedisplay::ILineDisplayControl**);
  auto create = reinterpret_cast<CreateFn>(ModuleSymbol(handle, "CreateLineDisplayControl"));
  if (!create) {
    created.error = QStringLiteral("%1 is no Line Display control object (it lacks CreateLineDisplayControl)")
                        .arg(QString::fromLocal8Bit(module));
    return created;
  }
  linedisplay::ILineDisplayControl* control = nullptr;
  const HRESULT hr = create(&control);
  if (FAILED(hr) || !control) {
    created.error = QStringLiteral("the Line Display control object could not be created (0x%1)")
                        .arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0'));
    return created;
  }
  created.control = control;
  return created;
}

namespace {

// Most calls answer within this; only a longer one has the caller handle
// events meanwhile, so a quick call never lets queued events in between.
constexpr auto kMoment = std::chrono::milliseconds(30);
// How often the caller looks for the answer between handling its events: a
// repaint at this rate reads as a window that is alive.
constexpr auto kRepaintPeriod = std::chrono::milliseconds(15);

}  // namespace

struct ControlThread::Job {
  const std::function<void()>* call = nullptr;
  bool done = false;
  std::exception_ptr failure;
};

ControlThread::ControlThread() : thread_([this] { Work(); }) {}

ControlThread::~ControlThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ControlThread::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    try {
      (*job->call)();
    } catch (...) {
      job->failure = std::current_exception();
    }
    lock.lock();
    job->done = true;
    done_.notify_all();
  }
}

void ControlThread::Run(const std::function<void()>& call) {
  // A call made from within a call (a handler the control runs) goes straight on.
  if (std::this_thread::get_id() == thread_.get_id()) return call();
  Job job;
  job.call = &call;
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(&job);
  wake_.notify_all();
  if (!done_.wait_for(lock, kMoment, [&] { return job.done; })) {
    while (!job.done) {
      lock.unlock();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      lock.lock();
      done_.wait_for(lock, kRepaintPeriod, [&] { return job.done; });
    }
  }
  lock.unlock();
  if (job.failure) std::rethrow_exception(job.failure);
}

namespace {

class StatusSink final : public ComObject<StatusSink, IDispatch, ComLifetime::Heap, IID_IDispatch> {
 public:
  StatusSink(std::shared_ptr<UiBridge> bridge, std::function<void(int32_t)> handler)
      : bridge_(std::move(bridge)), handler_(std::move(handler)) {}

  HRESULT HOST_COMCALL GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT HOST_COMCALL GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT HOST_COMCALL GetIDsOfNames(REFIID, const OLECHAR* const*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT HOST_COMCALL Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                              UINT*) override {
    if (member != linedisplay::dispid::StatusUpdateEvent) return DISP_E_MEMBERNOTFOUND;
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    VARIANT status;
    if (FAILED(VariantChangeType(&status, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    const int32_t value = status.lVal;
    bridge_->Post([handler = handler_, value] { handler(value); });
    return S_OK;
  }

 private:
  friend ComObject;
  ~StatusSink() = default;
  std::shared_ptr<UiBridge> bridge_;
  std::function<void(int32_t)> handler_;
};

}  // namespace

IDispatch* NewStatusSink(std::shared_ptr<UiBridge> bridge, std::function<void(int32_t)> handler) {
  return new StatusSink(std::move(bridge), std::move(handler));
}
