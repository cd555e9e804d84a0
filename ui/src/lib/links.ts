// Addresses outside the program.
export const DOCS_SITE = "https://velmora.app";
export const RELEASES_PAGE = "https://downloads.velmora.app/releases";
export const SUPPORT_MAIL = "mailto:support@velmora.app";
export const OLLAMA_SITE = "https://ollama.com";
