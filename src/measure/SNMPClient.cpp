/*
 * Reads a router's interface list and byte counters over SNMP with the net-snmp library's
 * single-session calls. The constructor sets the library up once, derives the version 3 keys,
 * opens the session and ties its socket to the agent's address. Counters finds the row of an
 * interface by walking the descriptions with Interfaces, remembers its index, and lets Read fetch
 * the two counters, wide ones first. Transport errors and refused walks are thrown as
 * ESNMPException, while an interface or counter that is not there comes back as an empty optional.
 * The library's user list is shared by all sessions of the process, so opening them is serialised
 * by UsmLock.
 */
#include "measure/SNMPClient.h"

#include "core/Translation.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <memory>
#include <mutex>

namespace {

// Each identifier names a table column; a cell is the column with the interface index appended, so
// 1.3.6.1.2.1.2.2.1.10.3 is the 32-bit input counter of interface 3.
constexpr oid IfDescr[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
constexpr oid IfInOctets[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 10};
constexpr oid IfOutOctets[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 16};
// The 64-bit columns have 11 components and the 32-bit ones 10, so Read picks the length along
// with the column.
constexpr oid IfHCInOctets[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6};
constexpr oid IfHCOutOctets[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 10};

// The library once per process: no configuration files, no persistent
// state, no MIB files (the identifiers are numeric), no logging of its own.
void InitLibrary()
{
    static std::once_flag Once;
    // Threads that arrive during the first call wait for it to finish. The options must be set
    // before init_snmp, which is the step that would read configuration and MIB files.
    std::call_once(Once, [] {
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_set_mib_directory("");
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
        // Its messages (that no MIB file is found, among them) go nowhere:
        // what fails is said through the exceptions.
        snmp_disable_log();
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_EMERG);
        init_snmp("tallbex");
    });
}

QString Text(const char* S)
{
    return S ? QString::fromLocal8Bit(S) : QString();
}

[[noreturn]] void Fail(const QString& Why)
{
    throw ESNMPException(Why);
}

QString SessionError(void* Handle)
{
    char* Message = nullptr;
    int Errno = 0, SnmpErr = 0;
    snmp_sess_error(Handle, &Errno, &SnmpErr, &Message);
    // The library allocates the message for the caller, so it is copied before it is freed.
    const QString Result = Text(Message);
    SNMP_FREE(Message);
    return Result;
}

// Lets a response be released on each way out, including the exceptions thrown by Fail.
struct TPduFree
{
    void operator()(netsnmp_pdu* P) const { snmp_free_pdu(P); }
};
using TPdu = std::unique_ptr<netsnmp_pdu, TPduFree>;

// The name must be longer than the prefix, not just equal to it: the column itself is no row, and
// Interfaces takes the component after it as the index.
bool InSubtree(const oid* Prefix, std::size_t PrefixLength, const netsnmp_variable_list* Var)
{
    return Var->name_length > PrefixLength &&
           snmp_oid_ncompare(Prefix, PrefixLength, Var->name, Var->name_length, PrefixLength) == 0;
}

// The library keeps the keys of every version 3 user it has met, by name and
// agent; a session with another password for the same user would go on with
// the old keys. The user's entries go before each new session, which learns
// them anew from its own passwords. One session is opened at a time.
std::mutex UsmLock;

// Removes the entries of this name for all agents. The caller must hold UsmLock, as the list
// belongs to the whole process.
void ForgetUser(const QByteArray& Name)
{
    for (usmUser* User = usm_get_userList(); User;) {
        // Read before the entry is freed, since its link goes with it.
        usmUser* Next = User->next;
        if (User->name && Name == QByteArray(User->name)) {
            usm_remove_user(User);
            usm_free_user(User);
        }
        User = Next;
    }
}

// From version 2c on, an agent reports a missing value in the variable's type while the error
// status stays clear, so checking errstat alone is not enough.
bool IsException(const netsnmp_variable_list* Var)
{
    return Var->type == SNMP_NOSUCHOBJECT || Var->type == SNMP_NOSUCHINSTANCE ||
           Var->type == SNMP_ENDOFMIBVIEW;
}

} // namespace

TSNMPSession::TSNMPSession(const QString& Host, const TSNMPAuthInfo& Auth, int TimeoutMs,
                           int Retries)
{
    InitLibrary();
    netsnmp_session S;
    snmp_sess_init(&S);
    // The session structure only points into this array and the ones below. They are named locals
    // so that they live until snmp_sess_open has made its own copy.
    const QByteArray Peer = (QStringLiteral("udp:") + Host).toLocal8Bit();
    S.peername = const_cast<char*>(Peer.constData());
    // The library counts in microseconds: 1000 ms becomes 1000000.
    S.timeout = static_cast<long>(TimeoutMs) * 1000;
    S.retries = Retries;
    const QByteArray Community = Auth.Community.toUtf8();
    const QByteArray User = Auth.UserName.toUtf8();
    const QByteArray AuthPass = Auth.AuthPass.toUtf8();
    const QByteArray DataPass = Auth.DataPass.toUtf8();
    FVersion1 = Auth.Version == pvSNMPv1;
    if (Auth.Version == pvSNMPv3) {
        S.version = SNMP_VERSION_3;
        S.securityName = const_cast<char*>(User.constData());
        S.securityNameLen = static_cast<std::size_t>(User.size());
        S.securityLevel = Auth.SecLevel == slAuthPriv     ? SNMP_SEC_LEVEL_AUTHPRIV
                          : Auth.SecLevel == slAuthNoPriv ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                          : SNMP_SEC_LEVEL_NOAUTH;
        if (Auth.SecLevel != slNoAuthNoPriv) {
            S.securityAuthProto = const_cast<oid*>(Auth.UsesSHA1() ? usmHMACSHA1AuthProtocol
                                                                   : usmHMACMD5AuthProtocol);
            // The MD5 and SHA1 protocol identifiers have the same length, so one constant serves
            // both; the same holds for DES and AES below.
            S.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
            // Passed to generate_Ku as the room in the key buffer, and set by it to the length of
            // the key made.
            S.securityAuthKeyLen = USM_AUTH_KU_LEN;
            // The size is in bytes of UTF-8, the form the key is made from. The library refuses a
            // shorter passphrase too, but this way the message names the reason.
            if (AuthPass.size() < 8)
                Fail(Tr("The authentication password must have at least 8 characters"));
            if (generate_Ku(S.securityAuthProto, static_cast<u_int>(S.securityAuthProtoLen),
                            reinterpret_cast<const u_char*>(AuthPass.constData()),
                            static_cast<std::size_t>(AuthPass.size()), S.securityAuthKey,
                            &S.securityAuthKeyLen) != SNMPERR_SUCCESS)
                Fail(Tr("The authentication key cannot be made from the password"));
        }
        if (Auth.SecLevel == slAuthPriv) {
            if (Auth.UsesTripleDES())
                Fail(Tr("Triple DES privacy is not available (the SNMP library has DES and AES "
                        "only)"));
            S.securityPrivProto =
                const_cast<oid*>(Auth.UsesAES() ? usmAESPrivProtocol : usmDESPrivProtocol);
            S.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
            S.securityPrivKeyLen = USM_PRIV_KU_LEN;
            if (DataPass.size() < 8)
                Fail(Tr("The privacy password must have at least 8 characters"));
            // The privacy key is made with the hash of the authentication protocol, so the block
            // above must have run first; slAuthPriv passes through it.
            if (generate_Ku(S.securityAuthProto, static_cast<u_int>(S.securityAuthProtoLen),
                            reinterpret_cast<const u_char*>(DataPass.constData()),
                            static_cast<std::size_t>(DataPass.size()), S.securityPrivKey,
                            &S.securityPrivKeyLen) != SNMPERR_SUCCESS)
                Fail(Tr("The privacy key cannot be made from the password"));
        }
    } else {
        // pvDefault arrives here as well and becomes version 2c.
        S.version = FVersion1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
        S.community = reinterpret_cast<u_char*>(const_cast<char*>(Community.constData()));
        S.community_len = static_cast<std::size_t>(Community.size());
    }
    // Held to the end of the constructor, so no other session can put the same user back between
    // ForgetUser and the open.
    std::lock_guard Guard(UsmLock);
    if (Auth.Version == pvSNMPv3)
        ForgetUser(User);
    FHandle = snmp_sess_open(&S);
    if (!FHandle) {
        char* Message = nullptr;
        // There is no handle to ask after a failed open, so the error is read from the structure
        // that was passed in.
        snmp_error(&S, nullptr, nullptr, &Message);
        const QString Why = Text(Message);
        SNMP_FREE(Message);
        Fail(Tr("No SNMP session with %1: %2").arg(Host, Why));
    }
    OnlyFromAgent(Host);
}

void TSNMPSession::OnlyFromAgent(const QString& Host)
{
    // The library matches an answer to its request by the request's number
    // alone, from whatever address it comes. Connected to the agent's
    // address, the socket takes datagrams from that address and port only.
    const netsnmp_transport* Transport = snmp_sess_transport(FHandle);
    // The transport's data is an untyped pointer; its length is checked before it is read as an
    // address pair, and anything shorter counts as no address.
    const auto* Pair = Transport && Transport->data &&
                               Transport->data_length >=
                                   static_cast<int>(sizeof(netsnmp_indexed_addr_pair))
                           ? static_cast<const netsnmp_indexed_addr_pair*>(Transport->data)
                           : nullptr;
    // Connecting a UDP socket sends nothing; it only fixes the peer. Only IPv4 agents are
    // accepted, which is why the length is that of sockaddr_in.
    if (!Pair || Transport->sock < 0 || Pair->remote_addr.sa.sa_family != AF_INET ||
        ::connect(Transport->sock, &Pair->remote_addr.sa, sizeof(sockaddr_in)) != 0) {
        // This runs inside the constructor, and an exception there means the destructor is not
        // called, so the handle has to be closed here.
        snmp_sess_close(FHandle);
        FHandle = nullptr;
        Fail(Tr("No SNMP session with %1: its address cannot be bound to the session").arg(Host));
    }
}

TSNMPSession::~TSNMPSession()
{
    if (FHandle)
        snmp_sess_close(FHandle);
}

// Walks the description column with GETNEXT. The first request names the bare column and the agent
// answers with the first row, say index 1; that name is sent next and brings the following row,
// until an answer lies outside the column.
std::vector<TRouterIf> TSNMPSession::Interfaces()
{
    std::vector<TRouterIf> Rows;
    oid Next[MAX_OID_LEN];
    std::size_t NextLength = sizeof IfDescr / sizeof(oid);
    std::memcpy(Next, IfDescr, sizeof IfDescr);
    QElapsedTimer Walk;
    Walk.start();
    for (;;) {
        // Both limits stop an agent whose names keep growing without end. They are tested between
        // requests, so the walk can overrun its time by one request with its retries.
        if (Rows.size() >= MaxRows)
            Fail(Tr("The router's interface table has more than %1 rows").arg(MaxRows));
        if (Walk.elapsed() > MaxWalkMs)
            Fail(Tr("The router's interface table is not read within %1 s").arg(MaxWalkMs / 1000));
        netsnmp_pdu* Request = snmp_pdu_create(SNMP_MSG_GETNEXT);
        snmp_add_null_var(Request, Next, NextLength);
        netsnmp_pdu* Raw = nullptr;
        // The library frees the request, sent or not; only the response is left to the caller.
        const int Status = snmp_sess_synch_response(FHandle, Request, &Raw);
        const TPdu Response(Raw);
        if (Status != STAT_SUCCESS)
            Fail(Tr("The router does not answer: %1").arg(SessionError(FHandle)));
        if (Response->errstat == SNMP_ERR_NOSUCHNAME)
            break; // the end of the tree, as a version 1 agent says it
        if (Response->errstat != SNMP_ERR_NOERROR)
            Fail(Tr("The router refused the request: %1")
                     .arg(Text(snmp_errstring(static_cast<int>(Response->errstat)))));
        const netsnmp_variable_list* Var = Response->variables;
        // The usual end is a name from the next column or, from version 2c on, an end-of-view
        // mark. The length test protects the copy into Next below.
        if (!Var || IsException(Var) || !InSubtree(IfDescr, sizeof IfDescr / sizeof(oid), Var) ||
            Var->name_length > MAX_OID_LEN)
            break;
        // Each identifier after the one before, or the agent walks in a circle.
        if (snmp_oid_compare(Var->name, Var->name_length, Next, NextLength) <= 0)
            Fail(Tr("The router's agent answers its interface table out of order"));
        // The index is the last component: 7 in 1.3.6.1.2.1.2.2.1.2.7.
        TRouterIf Row;
        Row.Index = static_cast<std::uint32_t>(Var->name[Var->name_length - 1]);
        // A description has at most 255 octets.
        if (Var->type == ASN_OCTET_STR && Var->val.string)
            Row.Descr = QString::fromUtf8(reinterpret_cast<const char*>(Var->val.string),
                                          static_cast<qsizetype>(std::min<std::size_t>(
                                              Var->val_len, MaxDescrLength)));
        // A row whose value is not a string is still kept, without a description read from it.
        Rows.push_back(Row);
        std::memcpy(Next, Var->name, Var->name_length * sizeof(oid));
        NextLength = Var->name_length;
    }
    return Rows;
}

// Tries the 64-bit pair, then the 32-bit pair, and returns the first pair that is complete. No
// answer at all throws; an answer without usable counters in either width gives an empty result,
// which Counters takes as a stale index.
std::optional<TRouterCounters> TSNMPSession::Read(std::uint32_t Index)
{
    // The 64-bit columns first: a gigabit link wraps the 32-bit ones in 34 s.
    // Version 1 has no 64-bit values.
    for (const bool Wide : {true, false}) {
        if (Wide && FVersion1)
            continue;
        // Both counters go into one request, so they come from one answer and cost one round trip.
        netsnmp_pdu* Request = snmp_pdu_create(SNMP_MSG_GET);
        for (const oid* Column :
             {Wide ? IfHCInOctets : IfInOctets, Wide ? IfHCOutOctets : IfOutOctets}) {
            const std::size_t Length =
                Wide ? sizeof IfHCInOctets / sizeof(oid) : sizeof IfInOctets / sizeof(oid);
            oid Name[MAX_OID_LEN];
            std::memcpy(Name, Column, Length * sizeof(oid));
            Name[Length] = Index;
            snmp_add_null_var(Request, Name, Length + 1);
        }
        netsnmp_pdu* Raw = nullptr;
        const int Status = snmp_sess_synch_response(FHandle, Request, &Raw);
        const TPdu Response(Raw);
        if (Status != STAT_SUCCESS)
            Fail(Tr("The router does not answer: %1").arg(SessionError(FHandle)));
        if (Response->errstat != SNMP_ERR_NOERROR)
            continue; // a version 1 agent's noSuchName
        // The answer keeps the order of the request: input first, then output.
        const netsnmp_variable_list* InVar = Response->variables;
        const netsnmp_variable_list* OutVar = InVar ? InVar->next_variable : nullptr;
        if (!InVar || !OutVar)
            continue;
        // Takes a value only if it has the type asked for, so an exception mark yields nothing and
        // the loop moves on. The wide value comes in two halves: high 1 and low 5 make 4294967301.
        const auto Value = [Wide](const netsnmp_variable_list* V) -> std::optional<std::uint64_t> {
            if (Wide && V->type == ASN_COUNTER64 && V->val.counter64)
                return (std::uint64_t(V->val.counter64->high) << 32) | V->val.counter64->low;
            // The library stores the counter in a long; the cast keeps it within 0 to 2^32 - 1.
            if (!Wide && V->type == ASN_COUNTER && V->val.integer)
                return static_cast<std::uint32_t>(*V->val.integer);
            return std::nullopt;
        };
        const auto In = Value(InVar), Out = Value(OutVar);
        // Both or neither: a wide value is not paired with a narrow one, as the flag covers the
        // two together.
        if (In && Out)
            return TRouterCounters{*In, *Out, Wide};
    }
    return std::nullopt;
}

// Keeps the row index between calls, so a normal poll costs one request instead of a walk of the
// table.
std::optional<TRouterCounters> TSNMPSession::Counters(const QString& IfName)
{
    // An index belongs to one name; with another name it would read the wrong interface.
    if (IfName != FIfName) {
        FIfName = IfName;
        FIndex.reset();
    }
    // The second try is for a remembered index that no longer reads: the first drops it, the
    // second walks the table and reads again. A router that does not answer throws out of Read and
    // is not tried again here.
    for (int Try = 0; Try < 2; ++Try) {
        if (!FIndex) {
            // The loop runs through the whole table, so of several rows with the same description
            // the last one is used.
            for (const TRouterIf& Row : Interfaces())
                if (Row.Descr == IfName)
                    FIndex = Row.Index;
            if (!FIndex)
                return std::nullopt;
        }
        if (const auto Got = Read(*FIndex))
            return Got;
        FIndex.reset(); // the table changed: look the row up again
    }
    return std::nullopt;
}

// Opens a session for this one call and closes it on return. Failures to open or to walk reach the
// caller as exceptions, so an empty list means the router answered with no rows.
QStringList ListRouterInterfaces(const QString& Host, const TSNMPAuthInfo& Auth)
{
    TSNMPSession Session(Host, Auth);
    QStringList List;
    for (const TRouterIf& Row : Session.Interfaces())
        List << Row.Descr;
    return List;
}
