#pragma once

// Window and command identifiers of the main window's menus and page controls.
enum KeysteadId
{
    // "Module" menu
    ID_LOAD = 6999,
    ID_INITIALIZE = 7000,
    ID_INITIALIZE_WITH_ARGUMENTS = 7001,
    ID_MODULE_INFORMATION = 7002,
    ID_FINALIZE = 7003,
    ID_UNLOAD = 7004,
    ID_QUIT = 7005,
    // "Slots" menu
    ID_UPDATE_SLOTS_INFORMATION = 7006,
    ID_DISABLE_WAIT_THREAD = 7007,
    ID_MENU_OPEN_RW_SESSION = 7008,
    ID_MENU_OPEN_RO_SESSION = 7009,
    ID_MENU_CLOSE_ALL_SESSIONS = 7010,
    // "Sessions" menu
    ID_REFRESH_SESSIONS_LIST = 7011,
    ID_MENU_CLOSE_SESSION = 7012,
    ID_MENU_LOGIN = 7013,
    ID_MENU_LOGOUT = 7014,
    ID_MENU_CHANGE_PIN = 7015,
    ID_MENU_INIT_PIN = 7016,
    // "Objects" menu
    ID_MENU_FIND_ALL = 7017,
    ID_MENU_FIND_TOKEN_OBJECTS = 7018,
    ID_MENU_FIND_SESSION_OBJECTS = 7019,
    ID_MENU_DELETE = 7020,
    ID_MENU_DELETE_ALL = 7021,
    // "LOG" menu
    ID_LOG_WINDOW = 7022,

    // Slots Management
    ID_OPEN_RO_SESSION = 7024,
    ID_OPEN_RW_SESSION = 7025,
    ID_CLOSE_ALL_SESSIONS = 7026,
    ID_REFRESH_SLOTS = 7027,
    // Tokens Management
    ID_INITIALIZE_TOKEN = 7028,
    // Session Management
    ID_CURRENT_SESSION = 7029,
    ID_CLOSE_SESSION = 7030,
    ID_LOGOUT = 7031,
    ID_REFRESH_SESSIONS = 7032,
    ID_LOGIN = 7033,
    ID_CHANGE_PIN = 7034,
    ID_INIT_PIN = 7035,
    // Objects Management
    ID_OBJECT_TREE = 7036,
    ID_UPDATE_ATTRIBUTE_VALUE = 7037,
    ID_DELETE_ALL_OBJECTS = 7038,
    ID_DELETE_OBJECT = 7039,
    ID_FIND_SESSION_OBJECTS = 7040,
    ID_FIND_TOKEN_OBJECTS = 7041,
    ID_FIND_ALL_OBJECTS = 7042,
    ID_OBJECT_FILTER = 7111,          // "Filter :" field above the object tree
    // RSA Key Pair Generation
    ID_GENERATE_RSA_KEY_PAIR = 7043,
    // Secret Key Generation
    ID_SECRET_KEY_MECHANISM = 7044,
    ID_GENERATE_SECRET_KEY = 7045,
    // Pfx/Pkcs#12 Import
    ID_PKCS12_CHOOSE_FILE = 7046,
    ID_PKCS12_IMPORT = 7047,
    ID_PKCS12_CREATE_PUBLIC_KEY = 7048,
    ID_PKCS12_PUBLIC_AUTHORIZATIONS = 7049,
    ID_PKCS12_PRIVATE_AUTHORIZATIONS = 7050,
    // Certificate Import
    ID_CERT_LOAD_FROM_FILE = 7051,
    ID_CERT_CONSTRUCT_ATTRIBUTES = 7052,
    ID_CERT_CREATE = 7053,
    // Data Objects Import
    ID_DATA_OBJECT_CREATE = 7054,
    // Set Object Attributes
    ID_ATTRIBUTE_TYPE = 7055,
    ID_ATTRIBUTE_BOOL_VALUE = 7056,
    ID_SET_ATTRIBUTE_VALUE = 7057,
    // Key Operation
    ID_KEY_OPERATION = 7058,
    ID_PERFORM_KEY_OPERATION = 7059,
    // Digest Operation
    ID_PERFORM_DIGEST = 7060,
    // Random
    ID_SEED_RANDOM = 7061,
    ID_GENERATE_RANDOM = 7062,
    ID_SAVE_RANDOM_IN_FILE_ONLY = 7063,
    ID_SAVE_RANDOM_TO_FILE = 7064,
    // EC Key Pair (clear of the identifiers of the initialization dialog)
    ID_GENERATE_EC_KEY_PAIR = 7110,

    // Export and copy commands of the "Objects" menu and the trees' context menus
    ID_EXPORT_CERTIFICATE_DER = 7201,
    ID_EXPORT_CERTIFICATE_PEM = 7202,
    ID_EXPORT_PUBLIC_KEY_DER = 7203,
    ID_EXPORT_PUBLIC_KEY_PEM = 7204,
    ID_EXPORT_ATTRIBUTE_VALUE = 7205,
    ID_COPY_OBJECT_URI = 7206,
    ID_COPY_TOKEN_URI = 7207,
    ID_COPY_NODE_TEXT = 7208,
    // "Registered Modules" submenu of the "Module" menu: its entries take the
    // identifiers from the first on
    ID_REGISTERED_MODULES = 7210,
    ID_FIRST_REGISTERED_MODULE = 7211,
    ID_LAST_REGISTERED_MODULE = 7274,
    // Certificate commands on a key of the object tree ("Objects" menu, context menu)
    ID_MAKE_CERTIFICATE_REQUEST = 7290,
    ID_IMPORT_CERTIFICATE_FOR_KEY = 7291,

    // Call statistics and durations ("LOG" menu), module self-test ("Module" menu)
    ID_CALL_STATISTICS = 7300,
    ID_SHOW_DURATIONS = 7301,
    ID_SELF_TEST = 7302,
};

// Notebook page indices, in the order the pages are added.
enum PageIndex
{
    PAGE_SLOTS, PAGE_TOKENS, PAGE_SESSIONS, PAGE_OBJECTS, PAGE_RSA_KEY_PAIR, PAGE_SECRET_KEY,
    PAGE_PKCS12, PAGE_CERTIFICATE, PAGE_DATA_OBJECTS, PAGE_SET_ATTRIBUTES, PAGE_KEY_OPERATION,
    PAGE_DIGEST, PAGE_RANDOM, PAGE_EC_KEY_PAIR, PAGE_COUNT
};
