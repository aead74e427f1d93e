// The maker's web site and name. The origin must equal the back end's
// config::kMakerOrigin: the content-security policy and the link opener's
// scope are built from that one, and a test holds the two together.
export const MAKER_ORIGIN = "https://www.sorrelwick.example";
export const MAKER_COMPANY = "Sorrelwick Software";
