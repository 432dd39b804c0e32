/*
 * Runs a DNS-SD browse through the Avahi client library on a threaded poll. start creates the poll
 * and the client; once the client is running, onClient opens the service browser. Each NEW event
 * from the browser starts a service resolver for its interface, protocol, name and domain. A
 * resolved record becomes a ServiceResult in items, and a host-name resolver then watches that
 * host's IPv4 address. Every change calls publish, which hands the whole set, merged by instance
 * name, to callbacks.results; a failure goes once through callbacks.state.
 */
#include "core/discovery/avahi_browse.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <map>
#include <tuple>

#include "text/l.h"

namespace tessavane {

std::string avahiErrorText(int error) {
    // These three codes mean the daemon or its D-Bus link cannot be reached, so they share one
    // message; any other code quotes Avahi's own text.
    if (error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DISCONNECTED || error == AVAHI_ERR_DBUS_ERROR) {
        return L::t("discovery.error.noDaemon");
    }
    return L::t("discovery.error.failed", avahi_strerror(error));
}

namespace {

// Unique across browses, so a later browse never repeats an earlier one's announcement.
std::uint64_t nextAnnouncement() {
    // The counter is atomic and shared by the whole process, so browses on different poll threads
    // draw distinct numbers. The first is 1, which leaves 0 as ServiceResult's default.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

using ItemKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;  // interface, protocol, name, domain

std::vector<std::pair<std::string, std::optional<std::string>>> entriesOf(AvahiStringList* txt) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (AvahiStringList* item = txt; item; item = item->next) {
        // A TXT entry is item->size raw bytes with no terminator. It is split at the first '=':
        // "a=b=c" gives key a and value "b=c", and "flag" gives no value.
        std::string entry(reinterpret_cast<const char*>(item->text), item->size);
        auto eq = entry.find('=');
        if (eq == std::string::npos) out.emplace_back(entry, std::nullopt);
        else out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // Avahi holds the entries in the reverse of their order in the record.
    return {out.rbegin(), out.rend()};
}

}  // namespace

struct AvahiBrowse::Impl {
    std::string type;
    Callbacks callbacks;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    struct Item {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<ServiceResult> result;
        // Watches the IPv4 address of the service's host: a receiver whose host moves
        // keeps its service record, and only this tells that it moved.
        AvahiHostNameResolver* hostWatch = nullptr;
        std::string hostName;
        std::string address;
    };

    // The pointers are reset to null, so calling this again frees nothing twice.
    static void release(Item& item) {
        if (item.hostWatch) avahi_host_name_resolver_free(item.hostWatch);
        if (item.resolver) avahi_service_resolver_free(item.resolver);
        item.hostWatch = nullptr;
        item.resolver = nullptr;
    }
    std::map<ItemKey, Item> items;
    std::atomic<bool> failed = false;  // written on the poll thread, read on the owner's

    void report(std::optional<std::string> message) {
        if (callbacks.state) callbacks.state(std::move(message));
    }

    void fail(int error) {
        // Only the first failure is reported, so a client failure followed by a browser failure
        // produces one message.
        if (failed) return;
        failed = true;
        report(avahiErrorText(error));
    }

    void publish() {
        // One entry per instance name; a service seen on several interfaces counts once.
        std::map<std::string, ServiceResult> byName;
        // Items still resolving, which have no result yet, are left out. When a name appears under
        // several keys, the one met last in key order wins.
        for (const auto& [key, item] : items)
            if (item.result) byName.insert_or_assign(item.result->name, *item.result);
        std::vector<ServiceResult> out;
        // The published list comes out sorted by instance name.
        for (auto& [name, result] : byName) out.push_back(std::move(result));
        if (callbacks.results) callbacks.results(std::move(out));
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (state == AVAHI_CLIENT_FAILURE) self->fail(avahi_client_errno(c));
        else if (state == AVAHI_CLIENT_S_RUNNING && !self->browser) self->browse(c);
    }

    void browse(AvahiClient* c) {
        browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                            static_cast<AvahiLookupFlags>(0), &Impl::onBrowse, this);
        // fail reports the error on failure; on success an empty state tells the owner that
        // browsing is ready.
        if (!browser) return fail(avahi_client_errno(c));
        report(std::nullopt);
    }

    static void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                ItemKey key{interface, protocol, name, domain};
                // A service already known under the same key is not resolved a second time.
                if (self->items.count(key)) return;
                // With AVAHI_LOOKUP_NO_ADDRESS the service resolver reads only the host name and
                // the TXT record; the address comes from the host watch that onResolve starts.
                auto* resolver = avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol, name, type,
                                                            domain, AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                                                            &Impl::onResolve, self);
                // The item holds no result until onResolve fills it in, so publish leaves it out
                // until then.
                self->items[key].resolver = resolver;
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                auto it = self->items.find(ItemKey{interface, protocol, name, domain});
                if (it == self->items.end()) return;
                // Both resolvers are freed before the item is erased, so neither can call back
                // into it afterwards.
                release(it->second);
                self->items.erase(it);
                self->publish();
                break;
            }
            case AVAHI_BROWSER_FAILURE: self->fail(avahi_client_errno(avahi_service_browser_get_client(b))); break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
            // These events only mark the end of the initial listing; every change has already been
            // published as it came.
            case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
        }
    }

    static void onHostAddress(AvahiHostNameResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                              const AvahiAddress* address, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Impl*>(data);
        // A failure, or a found event without an address, keeps the last known address.
        if (event != AVAHI_RESOLVER_FOUND || !address) return;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        for (auto& [key, item] : self->items) {
            // The host-name callback carries no key, so the item is found through its watch
            // pointer.
            if (item.hostWatch != r) continue;
            bool moved = !item.address.empty() && item.address != text;
            item.address = text;
            if (moved && item.result) {
                item.result->announcement = nextAnnouncement();
                self->publish();
            }
            return;
        }
    }

    static void onResolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol, AvahiResolverEvent event,
                          const char* name, const char*, const char* domain, const char* hostName, const AvahiAddress*,
                          uint16_t, AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Impl*>(data);
        auto it = self->items.find(ItemKey{interface, protocol, name, domain});
        // A callback from a resolver that no longer belongs to this key is ignored.
        if (it == self->items.end() || it->second.resolver != r) return;
        if (event != AVAHI_RESOLVER_FOUND) return;  // stays out of the set until its record is read
        Item& item = it->second;
        // A new host name replaces the watch and forgets the old address, so the new host's first
        // address is recorded without counting as a move.
        if (hostName && item.hostName != hostName) {
            if (item.hostWatch) avahi_host_name_resolver_free(item.hostWatch);
            item.hostName = hostName;
            item.address.clear();
            item.hostWatch = avahi_host_name_resolver_new(avahi_service_resolver_get_client(r), interface, protocol, hostName,
                                                          AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0),
                                                          &Impl::onHostAddress, self);
        }
        // Each report (the first, and every change the resolver sees later) is a new announcement.
        it->second.result = ServiceResult{name, entriesOf(txt), nextAnnouncement()};
        self->publish();
    }
};

AvahiBrowse::AvahiBrowse(std::string type, Callbacks callbacks) : impl_(std::make_unique<Impl>()) {
    impl_->type = std::move(type);
    impl_->callbacks = std::move(callbacks);
}

AvahiBrowse::~AvahiBrowse() {
    // The poll thread is stopped first, so no callback runs while items, browser and client are
    // freed. Resolvers are freed before the browser and client they belong to.
    if (impl_->poll) avahi_threaded_poll_stop(impl_->poll);
    for (auto& [key, item] : impl_->items) Impl::release(item);
    impl_->items.clear();
    if (impl_->browser) avahi_service_browser_free(impl_->browser);
    if (impl_->client) avahi_client_free(impl_->client);
    if (impl_->poll) avahi_threaded_poll_free(impl_->poll);
}

bool AvahiBrowse::failed() const { return impl_->failed; }

void AvahiBrowse::start() {
    // A second call to start does nothing.
    if (impl_->poll) return;
    impl_->poll = avahi_threaded_poll_new();
    // Failures go through fail, so callbacks.state has heard of them before start returns, and
    // failed() reports true from then on.
    if (!impl_->poll) return impl_->fail(AVAHI_ERR_NO_MEMORY);
    int error = 0;
    // Made before the poll thread runs, so no lock is needed here.
    impl_->client = avahi_client_new(avahi_threaded_poll_get(impl_->poll), static_cast<AvahiClientFlags>(0), &Impl::onClient,
                                     impl_.get(), &error);
    if (!impl_->client) return impl_->fail(error);
    // If the thread cannot start, the client exists but no callback will ever run; the failure is
    // reported the same way.
    if (avahi_threaded_poll_start(impl_->poll) < 0) impl_->fail(AVAHI_ERR_FAILURE);
}

}  // namespace tessavane
