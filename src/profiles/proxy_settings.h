// The HTTP proxy of a profile.
#pragma once

#include <string>
#include <string_view>

#include "misc/secret.h"

namespace crv {

class UniversalConfMgr;

/// A proxy; none when the address is empty.
struct Proxy {
    std::string addr;
    long port = 0;
    std::string user;
    SecretText password;

    [[nodiscard]] bool defined() const { return !addr.empty(); }
};

/// The proxy of a URL such as "http://user:password@host:8080/", as the environment gives one. Undefined when the text
/// is none.
Proxy parseProxyUrl(std::string_view url);
/// The proxy that the environment names: http_proxy, else all_proxy. Undefined when there is none.
Proxy readSystemProxy();

/// The profile's own proxy, or the system's when it is told to use that.
class ProxySettings {
  public:
    /// Sets the profile's own proxy. Throws CrvApiException (ECRV_API_INV_PAR) for an empty or unfit address, a port
    /// outside 1 to 65535 or texts that a list cannot hold.
    void insertProxy(const std::string& addr, long port, const std::string& user, const SecretText& password);
    /// Takes the profile's own proxy away.
    void deleteProxy() { own_ = {}; }
    /// The profile's own proxy, in force or not; undefined when there is none.
    [[nodiscard]] const Proxy& ownProxy() const { return own_; }
    /// The proxy in force; false when there is none.
    bool getProxy(Proxy& proxy) const;
    /// The proxy to use for a URL; false for a direct connection.
    bool getProxyForUrl(std::string_view url, Proxy& proxy) const;
    /// False for other schemes than HTTP, HTTPS and FTP, for the machine itself and, with the system's settings, for
    /// the hosts and domains that no_proxy lists.
    [[nodiscard]] bool useProxyForSpecifiedUrl(std::string_view url) const;
    void setUseProxyFromSystemSettings(bool use);
    [[nodiscard]] bool usesSystemProxy() const { return useSystem_; }

  protected:
    /// Reads "PROXY\HTTP\" of a record and, when it says so, the system's proxy.
    void loadProxy(const UniversalConfMgr& store, const std::string& prefix);
    void saveProxy(UniversalConfMgr& store, const std::string& prefix) const;

  private:
    Proxy own_;
    Proxy system_;
    bool useSystem_ = false;
};

}  // namespace crv
