// The Linux listing of network interfaces behind NetIfList.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "remote/addresses.h"

namespace tw::remote {

std::vector<NetAddr> system_interfaces() {
  std::vector<NetAddr> out;
  ifaddrs* list = nullptr;
  // When the listing fails, an empty list is returned.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name || !it->ifa_addr) continue;
    NetAddr a{it->ifa_name, std::nullopt};
    // Only IPv4 addresses are filled in, in host byte order; an interface of any other family is
    // still listed by name with no address.
    if (it->ifa_addr->sa_family == AF_INET)
      a.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace tw::remote
