#include "engine/NewsErrors.h"

namespace NewsError {

std::int32_t numberForSocketError(QAbstractSocket::SocketError error, bool connecting) {
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return HostNotFound;
    case QAbstractSocket::RemoteHostClosedError:
        return ServerClosed;
    case QAbstractSocket::SocketTimeoutError:
        return connecting ? ConnectTimeout : ReadTimeout;
    default:
        break;
    }
    // Whatever keeps a connection from being made means the server cannot
    // be contacted; later failures of an open connection are resets.
    return connecting ? FailureCode : ConnectionReset;
}

} // namespace NewsError
