# Values of the bank's edition. A bank's build sets them on the command line;
# the defaults are placeholders under the reserved .example domain.
set(CONCIERGE_BANK_SITE_HOST   "www.morvale-bank.example" CACHE STRING "Bank web-site host")
set(CONCIERGE_EBANK_HOST       "ebank.morvale-bank.example" CACHE STRING "Online-banking host")
set(CONCIERGE_UPDATE_HOST      "update.tarnwick.example" CACHE STRING "Middleware update server host")
set(CONCIERGE_NET_TEST_URL     "http://portal.example/" CACHE STRING "Connectivity test URL (public portal)")
set(CONCIERGE_HTTPS_TEST_HOST  "secure.example" CACHE STRING "HTTPS reachability test host")
