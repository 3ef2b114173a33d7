#pragma once
// Desktop notifications. Each call returns at once, from any thread: the notice is sent without
// waiting for the notification service, and one the service does not take is lost alone.
#include <string>

namespace corvane {

class Notifier {
public:
    virtual ~Notifier() = default;

    virtual void notify(const std::string& title, const std::string& body) = 0;
    // A notification that withdraw_notification(tag) takes back; one with the same tag replaces
    // it. The notices of a tag reach the service in the order asked.
    virtual void notify_tagged(const std::string& tag, const std::string& title, const std::string& body) = 0;
    // Takes back the notification shown with `tag`, if it still shows; never before the notice
    // it takes back has reached the service.
    virtual void withdraw_notification(const std::string& tag) = 0;
};

}  // namespace corvane
