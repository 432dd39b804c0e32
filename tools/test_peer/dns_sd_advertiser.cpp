/*
 * Publishes one "_tessavane._udp" DNS-SD service through the Avahi client library. start stores
 * the name, port and TXT entries in Impl, then creates a threaded poll and a client. The client's
 * state callback publishes the entry group once the client is running, and records any failure in
 * Impl::failure. stop frees everything in reverse order; start and the destructor both call it, so
 * start may be repeated.
 */
#include "dns_sd_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace tessavane::test_peer {

struct DnsSdAdvertiser::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name;
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    // Last Avahi error text seen by the callback or by publish; cleared at each start.
    std::string failure;

    // Runs on the poll thread, or before it starts.
    void publish(AvahiClient* c) {
        // Publishes once per client: a later running-state callback keeps the existing group.
        if (group) return;
        group = avahi_entry_group_new(c, nullptr, nullptr);
        if (!group) {
            failure = avahi_strerror(avahi_client_errno(c));
            return;
        }
        AvahiStringList* list = nullptr;
        for (const auto& entry : txt)
            list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
        list = avahi_string_list_reverse(list);  // keep the order of the entries in the record
        int error = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                                                         name.c_str(), "_tessavane._udp", nullptr, nullptr, port, list);
        avahi_string_list_free(list);
        // Commit runs only when adding the service worked; whichever call fails first gives the
        // reported error.
        if (error >= 0) error = avahi_entry_group_commit(group);
        if (error < 0) failure = avahi_strerror(error);
    }

    // Avahi calls this with the Impl pointer given to avahi_client_new, possibly during that call,
    // before the poll thread runs.
    static void onClient(AvahiClient* c, AvahiClientState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (state == AVAHI_CLIENT_S_RUNNING) self->publish(c);
        else if (state == AVAHI_CLIENT_FAILURE) self->failure = avahi_strerror(avahi_client_errno(c));
    }
};

DnsSdAdvertiser::DnsSdAdvertiser() : impl_(std::make_unique<Impl>()) {}

DnsSdAdvertiser::~DnsSdAdvertiser() { stop(); }

std::optional<std::string> DnsSdAdvertiser::start(const std::string& instanceName, std::uint16_t port,
                                                  const std::vector<std::string>& txt) {
    stop();
    impl_->name = instanceName;
    impl_->port = port;
    impl_->txt = txt;
    impl_->failure.clear();
    impl_->poll = avahi_threaded_poll_new();
    if (!impl_->poll) return std::string("no memory for the Avahi poll");
    int error = 0;
    impl_->client = avahi_client_new(avahi_threaded_poll_get(impl_->poll), static_cast<AvahiClientFlags>(0), &Impl::onClient,
                                     impl_.get(), &error);
    if (!impl_->client) {
        stop();
        return std::string("cannot reach the Avahi daemon: ") + avahi_strerror(error);
    }
    // A failure the callback recorded during avahi_client_new is reported here. A failure after
    // the poll starts is only stored in failure, not returned.
    if (!impl_->failure.empty()) {
        std::string why = impl_->failure;
        stop();
        return why;
    }
    avahi_threaded_poll_start(impl_->poll);
    return std::nullopt;
}

void DnsSdAdvertiser::stop() {
    // The poll thread is stopped first, so no callback touches the group or client while they are
    // freed.
    if (impl_->poll) avahi_threaded_poll_stop(impl_->poll);
    if (impl_->group) avahi_entry_group_free(impl_->group);
    if (impl_->client) avahi_client_free(impl_->client);
    if (impl_->poll) avahi_threaded_poll_free(impl_->poll);
    // Pointers are reset so stop can run again, e.g. from the destructor after an explicit stop.
    impl_->group = nullptr;
    impl_->client = nullptr;
    impl_->poll = nullptr;
}

}  // namespace tessavane::test_peer
