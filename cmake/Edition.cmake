# Values of the bank's edition. A bank's build sets them on the command line;
# the defaults are placeholders under the reserved .example domain.
set(CONCIERGE_BANK_SITE_HOST   "www.morvale-bank.example" CACHE STRING "Bank web-site host")
set(CONCIERGE_EBANK_HOST       "ebank.morvale-bank.example" CACHE STRING "Online-banking host")
set(CONCIERGE_UPDATE_HOST      "update.tarnwick.example" CACHE STRING "Middleware update server host")
# The update server's scheme and host, in front of every version-file and package path.
# An https address keeps anyone on the way from serving an older signed package.
set(CONCIERGE_UPDATE_BASE_URL "http://${CONCIERGE_UPDATE_HOST}" CACHE STRING
    "Update server address (http:// or https:// and the host, no trailing slash)")
if(NOT CONCIERGE_UPDATE_BASE_URL MATCHES "^https?://[^/\\\"]+$")
  message(FATAL_ERROR "CONCIERGE_UPDATE_BASE_URL must be http:// or https:// and a host, without a path")
endif()
# The signer of the update packages: the subject's organisation (O) and common name (CN)
# of the certificate that signs them. A package signed by anyone else is not run.
set(CONCIERGE_UPDATE_PUBLISHER_O  "Tarnwick Example Co" CACHE STRING "Organisation (O) of the update packages' signer")
set(CONCIERGE_UPDATE_PUBLISHER_CN "Tarnwick Example Update Signing" CACHE STRING "Common name (CN) of the update packages' signer")
foreach(_name O CN)
  if(CONCIERGE_UPDATE_PUBLISHER_${_name} STREQUAL "" OR CONCIERGE_UPDATE_PUBLISHER_${_name} MATCHES "[\\\"]")
    message(FATAL_ERROR "CONCIERGE_UPDATE_PUBLISHER_${_name} must be a text without quotes or backslashes")
  endif()
endforeach()
set(CONCIERGE_NET_TEST_URL     "http://portal.example/" CACHE STRING "Connectivity test URL (public portal)")
set(CONCIERGE_HTTPS_TEST_HOST  "secure.example" CACHE STRING "HTTPS reachability test host")
# Addresses the pages open in the user's browser (the login page's bank web site, the
# key page's certificate download); a new window asking for any other address is dropped.
set(CONCIERGE_BANK_SITE_URL "http://${CONCIERGE_BANK_SITE_HOST}/" CACHE STRING
    "Bank web site opened by the login page")
set(CONCIERGE_CERT_DOWNLOAD_URL "http://${CONCIERGE_BANK_SITE_HOST}/certdownload/" CACHE STRING
    "Certificate download page opened by the key page")
# Zone-map and browser plug-in domains.
set(CONCIERGE_EBANK_ZONE_DOMAIN      "morvale-bank.example" CACHE STRING "Zone-map domain of the online-banking site (trusted-sites check)")
set(CONCIERGE_BANK_ZONE_DOMAIN       "morvale-bank.example" CACHE STRING "Zone-map domain of the bank's web site (trusted-sites check)")
set(CONCIERGE_SECURITY_SUITE_DOMAIN  "mvzq-security.example" CACHE STRING "Security suite maker's domain in its browser plug-in key")
set(CONCIERGE_CA_PLUGIN_DOMAIN       "cryptokit-ca.example" CACHE STRING "Certification authority's domain in its browser plug-in key")
# The bank's certificate chain: SHA-1 thumbprints, 40 upper-case hex digits each.
# Placeholders generated for the project; a bank's build sets its own.
set(CONCIERGE_ROOT_CERT_THUMBPRINT   "183405BBE51CD1A0BE24597429F8F4C2C115FBEC" CACHE STRING "Thumbprint of the bank's root certificate")
set(CONCIERGE_CA1_CERT_THUMBPRINT    "F5283D4ED9DAE230546D5ADECA207F3E78F78286" CACHE STRING "Thumbprint of the bank's first CA certificate")
set(CONCIERGE_CA2_CERT_THUMBPRINT    "259DBAB3C35908462DB8C4F20F17B5CF7091BC92" CACHE STRING "Thumbprint of the bank's second CA certificate")
# Registered "Signature" values of the key makers' CSPs: 128 bytes as 256 hex digits.
# Placeholders generated for the project.
set(CONCIERGE_QP_CSP_SIGNATURE       "455EA7AE282D01570EA79F1427E9F5DBDE94185BDAB668E4226D24A9690234275865D5936BE9B87EECB8301F69D26A3B63A3188DF97214BEA27EBCA08E157EFE5C9360DFFAAC9D0FF7362887FCDA7FC65D998D4ECCA01B091CCBB871CD1C3D0AC5F5CA51FAB265B84D36B566EF5B124E7C331B2942DCE5D032CFCEE6F63B8CE3" CACHE STRING "Signature value of the older edition's CSP (key type 1)")
set(CONCIERGE_NVQKEY_CSP_SIGNATURE   "A684F6A8F0CAD4959F22B88873AF2C8194E7C959CD76274048786033DCBD82019FCAC487681E76A256D68CA6CE3BD0D3209820971FB03A34CFD969DBD1715A2EE0A353260D874FE726D4AB156B0D4B299DAA38C41456F3F92D95D4DD7BF6D2ECD104E312A6AE9EFE8009F7FE7CA50CA1E3AAFE06F5828843B83FF3300FF647D2" CACHE STRING "Signature value of the Q-KEY CSPs (key types 12 and 13)")
# Public key of the key CD-ROM channel's session set-up: the keys protect the session
# key with its private half. Modulus 128 bytes (256 hex digits) and exponent 4 bytes
# (8 hex digits), big-endian. The modulus is a placeholder generated for the project
# (its private half was not kept); a bank's build sets the key makers' value.
set(CONCIERGE_SESSION_KEY_MODULUS "A4394CD5E04F4FE8BC89F7EDA92C92879A8478F7C4346CB1AAE7111F3C217AA96E7CDC0F3716140D80D517F744FBF42498C314269FC0CC9A02FD41CDE2563C01B96AA49A7F9966CE3BA995BC8CDED672BA6101254B817A294713833A078BF7DE85D9678E61DDC81BABA6811FB358E8E6EFF2398540D139EB04FB7F981735CAE3" CACHE STRING "RSA modulus of the key channel's session set-up")
set(CONCIERGE_SESSION_KEY_EXPONENT "00010001" CACHE STRING "RSA public exponent of the key channel's session set-up")
foreach(_part MODULUS:256 EXPONENT:8)
  string(REPLACE ":" ";" _part "${_part}")
  list(GET _part 0 _name)
  list(GET _part 1 _digits)
  string(LENGTH "${CONCIERGE_SESSION_KEY_${_name}}" _len)
  if(NOT CONCIERGE_SESSION_KEY_${_name} MATCHES "^[0-9A-Fa-f]+$" OR NOT _len EQUAL _digits)
    message(FATAL_ERROR "CONCIERGE_SESSION_KEY_${_name} must be ${_digits} hex digits")
  endif()
endforeach()
