#include "net/auth/Negotiate.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <algorithm>
#include <utility>

#include "common/UploadError.h"
#include "net/auth/Base64.h"

namespace net::auth {
namespace {

// 1.3.6.1.5.5.2
gss_OID_desc kSpnego{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// Owns one GSSAPI handle and releases it with `Release`.
template <typename T, void (*Release)(T*)>
class Handle {
  public:
    Handle() = default;
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    T Get() const { return value_; }
    // Where a call writes a new handle; the one held before is released.
    T* Out() {
        Reset();
        return &value_;
    }
    // The handle for a call that reads and updates it (a context from leg to leg).
    T* InOut() { return &value_; }

  private:
    void Reset() {
        if (value_ != nullptr) Release(&value_);
        value_ = nullptr;
    }
    T value_ = nullptr;
};

void ReleaseName(gss_name_t* name) {
    OM_uint32 minor = 0;
    gss_release_name(&minor, name);
}
void ReleaseCredential(gss_cred_id_t* credential) {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, credential);
}
void DeleteContext(gss_ctx_id_t* context) {
    OM_uint32 minor = 0;
    gss_delete_sec_context(&minor, context, GSS_C_NO_BUFFER);
}
using GssName = Handle<gss_name_t, ReleaseName>;
using Credential = Handle<gss_cred_id_t, ReleaseCredential>;
using Context = Handle<gss_ctx_id_t, DeleteContext>;

// A buffer the library allocated.
struct OutputBuffer {
    gss_buffer_desc desc{0, nullptr};
    OutputBuffer() = default;
    ~OutputBuffer() {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &desc);
    }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    std::string_view View() const { return {static_cast<const char*>(desc.value), desc.length}; }
};

// Every message the library has for `code`, joined.
std::string StatusText(OM_uint32 code, int type) {
    std::string text;
    OM_uint32 more = 0;
    do {
        OM_uint32 minor = 0;
        OutputBuffer message;
        if (GSS_ERROR(gss_display_status(&minor, code, type, GSS_C_NO_OID, &more, &message.desc)))
            break;
        text.append(text.empty() ? "" : "; ").append(message.View());
    } while (more != 0);
    return text;
}

// The mechanism's words first: they say what went wrong (which principal, which cache), where
// GSSAPI's often say only that something did.
[[noreturn]] void Fail(Cause cause, const std::string& what, OM_uint32 major, OM_uint32 minor) {
    const std::string general = StatusText(major, GSS_C_GSS_CODE);
    const std::string message =
        minor != 0 ? what + ": " + StatusText(minor, GSS_C_MECH_CODE) + " (" + general + ")"
                   : what + ": " + general;
    throw UploadError(FailureKind::ProxyAuth, message, cause);
}

class Negotiate final : public Scheme {
  public:
    explicit Negotiate(const Identity& identity) : service_("HTTP@" + identity.proxyHost) {}

    std::string_view Name() const override { return "Negotiate"; }
    int Rank() const override { return 4; }
    bool NeedsPassword() const override { return false; }
    // The acceptor keeps a context that is under way with the connection.
    bool BoundToConnection() const override { return state_ == State::Continuing; }
    bool Understands(std::span<const Challenge>) const override { return true; }
    bool HasCredential() const override {
        Acquire();
        return !GSS_ERROR(acquired_->major) && acquired_->lifetime > 0;
    }
    std::optional<std::string> Answer(std::span<const Challenge> offered,
                                      const LegRequest&) override;

  private:
    enum class State { Fresh, Continuing, Over };
    struct Acquisition {
        OM_uint32 major = 0;
        OM_uint32 minor = 0;
        OM_uint32 lifetime = 0;  // seconds; 0 for a ticket that has expired
    };

    void Acquire() const;
    void ImportServiceName();
    std::optional<std::string> Step(const std::string* input);

    std::string service_;
    mutable std::optional<Acquisition> acquired_;
    mutable Credential credential_;
    GssName target_;
    Context context_;
    State state_ = State::Fresh;
};

void Negotiate::Acquire() const {
    if (acquired_) return;
    // Both, so that a failure tells Kerberos' own reason (which cache it looked in) and the
    // credential serves SPNEGO.
    gss_OID_desc mechanisms[] = {*gss_mech_krb5, kSpnego};
    gss_OID_set_desc set{2, mechanisms};
    Acquisition acquired;
    acquired.major =
        gss_acquire_cred(&acquired.minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &set, GSS_C_INITIATE,
                         credential_.Out(), nullptr, &acquired.lifetime);
    acquired_ = acquired;
}

void Negotiate::ImportServiceName() {
    // "HTTP@" alone would name this machine's own service.
    if (service_.ends_with('@'))
        throw UploadError(FailureKind::ProxyAuth, "No proxy host to name its Kerberos service",
                          Cause::KerberosFailed);
    gss_buffer_desc text{service_.size(), service_.data()};
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, target_.Out());
    if (GSS_ERROR(major))
        Fail(Cause::KerberosFailed, "The proxy's Kerberos service " + service_ + " cannot be named",
             major, minor);
}

std::optional<std::string> Negotiate::Answer(std::span<const Challenge> offered,
                                             const LegRequest&) {
    // A failure on the way ends the conversation; Step says whether it goes on.
    const State state = std::exchange(state_, State::Over);
    if (state == State::Over) return std::nullopt;
    // A token in the first 407 answers nothing of ours: a context starts without one.
    if (state == State::Fresh) {
        if (!HasCredential()) {
            const std::string what = "No valid Kerberos ticket was found for the proxy's service " +
                                     service_ +
                                     "; get one with kinit, or give a client keytab "
                                     "in KRB5_CLIENT_KTNAME";
            if (GSS_ERROR(acquired_->major))
                Fail(Cause::NoKerberosTicket, what, acquired_->major, acquired_->minor);
            throw UploadError(FailureKind::ProxyAuth, what + ": the ticket has expired",
                              Cause::NoKerberosTicket);
        }
        ImportServiceName();
        return Step(nullptr);
    }
    const auto withToken = std::find_if(offered.begin(), offered.end(),
                                        [](const Challenge& c) { return !c.token68.empty(); });
    if (withToken == offered.end()) return std::nullopt;
    const std::optional<std::string> input = FromBase64(withToken->token68);
    if (!input) {
        throw UploadError(FailureKind::ProxyAuth, "The proxy's Negotiate token is no base64",
                          Cause::KerberosFailed);
    }
    return Step(&*input);
}

// One call of the context: the first with no input, each later one with the proxy's token.
// What it gives goes to the proxy; nothing to give ends the conversation.
std::optional<std::string> Negotiate::Step(const std::string* input) {
    gss_buffer_desc in{0, nullptr};
    if (input != nullptr) in = {input->size(), const_cast<char*>(input->data())};
    OutputBuffer out;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, credential_.Get(), context_.InOut(), target_.Get(), &kSpnego, GSS_C_MUTUAL_FLAG, 0,
        GSS_C_NO_CHANNEL_BINDINGS, input != nullptr ? &in : GSS_C_NO_BUFFER, nullptr, &out.desc,
        nullptr, nullptr);
    if (GSS_ERROR(major)) {
        const Cause cause = GSS_ROUTINE_ERROR(major) == GSS_S_NO_CRED ||
                                    GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED
                                ? Cause::NoKerberosTicket
                                : Cause::KerberosFailed;
        Fail(cause, "Kerberos cannot authenticate us to the proxy's service " + service_, major,
             minor);
    }
    state_ = (major & GSS_S_CONTINUE_NEEDED) != 0 ? State::Continuing : State::Over;
    if (out.desc.length == 0) return std::nullopt;
    return "Negotiate " + Base64(out.View());
}

}  // namespace

std::unique_ptr<Scheme> MakeNegotiate(const Identity& identity) {
    return std::make_unique<Negotiate>(identity);
}

bool KerberosCredentialAtHand() {
    return Negotiate(Identity{}).HasCredential();
}

}  // namespace net::auth
