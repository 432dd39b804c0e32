/*
 * Resolves one DNS-SD service instance to an address and port through Avahi, on a detached thread
 * with a private client and simple poll. The resolver callback fills a Lookup that the poll loop
 * watches. An IPv4-only attempt gets two thirds of the timeout, then an any-family attempt runs
 * until the full timeout. The completion runs once from that thread, with no host and port 0 when
 * nothing was found.
 */
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/simple-watch.h>

#include <chrono>
#include <thread>

#include "core/discovery/discovery_browser.h"

namespace tessavane {

namespace {

struct Lookup {
    bool done = false;
    std::optional<std::string> host;
    std::uint16_t port = 0;
};

void onResolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*, const char*,
               const char*, const char*, const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
               void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    // Only the first callback counts; later events for the same resolver are ignored.
    if (lookup->done) return;
    lookup->done = true;
    // A failure or a missing address still marks the lookup done, so the poll loop stops without
    // waiting out the deadline.
    if (event != AVAHI_RESOLVER_FOUND || !address) return;
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    std::string host = text;
    // An interface scope ("%eth0") is not part of the address a target can carry.
    if (auto percent = host.find('%'); percent != std::string::npos && percent > 0) host.resize(percent);
    lookup->host = host;
    lookup->port = port;
}

void onClient(AvahiClient*, AvahiClientState, void*) {}

// One resolution with the given address family, bounded by the deadline.
Lookup resolveOnce(AvahiClient* client, AvahiSimplePoll* poll, const std::string& service, AvahiProtocol family,
                   std::chrono::steady_clock::time_point deadline) {
    Lookup lookup;
    AvahiServiceResolver* resolver = avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.c_str(),
                                                                DiscoveryBrowser::serviceType, "local", family,
                                                                static_cast<AvahiLookupFlags>(0), &onResolve, &lookup);
    // If the resolver could not be created, the loop is skipped and the empty lookup is returned.
    while (resolver && !lookup.done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        // Each wait is capped at 100 ms so the deadline is checked often; a nonzero return from
        // the poll ends the attempt early.
        if (avahi_simple_poll_iterate(poll, static_cast<int>(std::min<long long>(left, 100))) != 0) break;
    }
    if (resolver) avahi_service_resolver_free(resolver);
    return lookup;
}

// Runs on its own thread with its own poll. An IPv4 address is asked for first: a
// link-local IPv6 address loses its interface scope in a target and cannot be dialled.
void resolve(const std::string& service, std::chrono::milliseconds timeout, const DiscoveryBrowser::AddressCompletion& completion) {
    auto start = std::chrono::steady_clock::now();
    Lookup lookup;
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    AvahiClient* client = nullptr;
    int error = 0;
    if (poll) client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), &onClient, nullptr, &error);
    if (client) {
        // Example: with a 3000 ms timeout, the IPv4 attempt may run until 2000 ms after start and
        // the second until 3000 ms. The second attempt only gets what the first left.
        lookup = resolveOnce(client, poll, service, AVAHI_PROTO_INET, start + timeout * 2 / 3);
        if (!lookup.host) lookup = resolveOnce(client, poll, service, AVAHI_PROTO_UNSPEC, start + timeout);
    }
    if (client) avahi_client_free(client);
    if (poll) avahi_simple_poll_free(poll);
    // The port is reported as 0 whenever no host was found.
    completion(lookup.host, lookup.host ? lookup.port : 0);
}

}  // namespace

void DiscoveryBrowser::address(const std::string& service, std::chrono::milliseconds timeout, AddressCompletion completion) {
    // The thread owns copies of the name and the completion, so the caller returns at once; being
    // detached, it is never joined.
    std::thread([service, timeout, completion = std::move(completion)] {
        nameCurrentThread("tessavane.resolve");
        resolve(service, timeout, completion);
    }).detach();
}

}  // namespace tessavane
