#include "libVELM/StatServ.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "libOSCpp/SysSem.h"  // SysSockDelete

namespace VELM_AACLIB_SDK {

CStatServ::CStatServ() : CSysThread(nullptr) {}

CStatServ::~CStatServ() {
  m_bStop.store(true);
  // Shutting the socket down wakes a waiting receive; the descriptor itself is closed only once
  // the worker is joined, so the worker never receives or sends on a number another thread may
  // have opened since.
  if (m_pSocket != nullptr && *m_pSocket != -1) ::shutdown(*m_pSocket, SHUT_RDWR);
  Join();
  SysSockDelete(m_pSocket);
  m_pSocket = nullptr;
}

int CStatServ::ThreadProc() {
  auto* peer = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
  if (peer == nullptr) return -1;
  std::uint8_t request[100];
  std::uint8_t reply[kStatServRecordBytes];
  if (!m_bStop.load()) {
    while (m_pHandler != nullptr) {
      const std::int32_t fd = m_pSocket != nullptr ? *m_pSocket : -1;
      // A closed socket ends the loop instead of spinning on it.
      if (fd == -1) break;
      {
        socklen_t peerLength = sizeof(sockaddr_in);
        const ssize_t got = recvfrom(fd, request, sizeof(request), 0,
                                     reinterpret_cast<sockaddr*>(peer), &peerLength);
        if (got > 0) {
          m_pHandler->FillStat(reply);
          sendto(fd, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(peer), peerLength);
        }
      }
      if (m_bStop.load()) break;
    }
  }
  std::free(peer);
  return 0;
}

}  // namespace VELM_AACLIB_SDK
