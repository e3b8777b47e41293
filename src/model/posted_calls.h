// Calls that background threads hand to the UI thread, run there by an object that lives as
// long as its owner (a view, the token rounds). A call posted after the owner is gone is
// dropped, and so is one still waiting when it goes.
//
// The calls travel through a LockedQueue and the wake-up is a named queued invoke, so nothing a
// thread built is read on the UI thread before the queue's mutex is taken: the hand-over stays
// visible to ThreadSanitizer even though Qt's own event queue is not.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "base/locked_queue.h"

namespace orvanta {

class PostedCalls : public QObject {
    Q_OBJECT

  public:
    // What a thread keeps: it may outlive the receiver, and posting to it is then a no-op.
    class Inbox {
      public:
        // One that reaches nothing: every call posted to it is dropped.
        Inbox();

        void post(std::function<void()> call);

      private:
        friend class PostedCalls;

        explicit Inbox(PostedCalls* receiver) : _receiver(receiver) {}

        // Set before any thread holds the inbox and never changed; once the receiver goes the
        // queue is closed, and no wake-up reaches it.
        PostedCalls* const _receiver;
        LockedQueue<std::function<void()>> _calls;
    };

    // Becomes a child of `owner` and dies with it.
    explicit PostedCalls(QObject* owner);
    ~PostedCalls() override;

    std::shared_ptr<Inbox> inbox() const { return _inbox; }

    // Detaches ahead of destruction: a thread that posts from now on reaches nothing.
    void close();

  private:
    Q_INVOKABLE void _run_posted();

    std::shared_ptr<Inbox> _inbox;
};

}  // namespace orvanta
