// The query cache's keys. Views that show the same backend data use the same
// key, and a change invalidates the keys it touches; a key's first element
// names the data, so invalidating a prefix reaches every variant.

export const queryKeys = {
  devices: ["devices"],
  groups: ["groups"],
  authProfiles: ["authProfiles"],
  apiSessions: ["apiSessions"],
  sessions: ["sessions"],
  sessionLogs: ["sessionLogs"],
  captures: ["captures"],
  capturesDir: ["capturesDir"],
  terminalEnabled: ["terminalEnabled"],
  filesEnabled: ["filesEnabled"],
  pcapEnabled: ["pcapEnabled"],
  availableShells: ["availableShells"],
  consoleCables: ["consoleCables"],
  consoleDriverStatus: ["consoleDriverStatus"],
  /** Every installed monospace family. */
  monospaceFonts: ["monospaceFonts"],
  /** The families as filtered for the terminal font setting. */
  terminalFonts: ["fonts", "monospace"],
  backendAvailability: ["backendAvailability"],
  configFileProblem: ["configFileProblem"],
  fileDialogPlaces: ["fileDialogPlaces"],
  sshKeyProbe: (paths: readonly string[]) => ["sshKeyProbe", paths] as const,
  authProfileEnrolled: (profile: string) => ["authProfileEnrolled", profile] as const,
  /** Holds the time of the profile's latest enrolment. */
  secretEnrolled: (profile: string) => ["secretEnrolled", profile] as const,
  cloudMe: ["cloud", "me"],
  chats: ["chats", "backend"],
  agentChatSettings: ["agentChat", "settings"],
  byokStatus: ["byok", "status"],
  localModelsSettings: ["local-models", "settings"],
  localModelsStatus: ["local-models", "status"],
  localEndpoints: ["local-models", "endpoints"],
  localEndpointsStatus: ["local-models", "endpoints-status"],
  developerSettings: ["developerSettings"],
  networkSettings: ["network", "settings"],
  policySettings: ["policy", "settings"],
  filesLocalRoots: ["filesLocalRoots"],
  /** `path` null: the default folder. */
  filesLocalDir: (path: string | null) => ["filesLocalDir", path] as const,
  filesRemoteDir: (sessionId: string, path: string) => ["filesRemoteDir", sessionId, path] as const,
  pcapOpenCaptures: ["pcapOpenCaptures"],
  pcapInterfaces: ["pcapInterfaces"],
  pcapCapturesDir: ["pcapCapturesDir"],
  pcapConfiguredDir: ["pcapConfiguredDir"],
  pcapRows: (captureId: string, filter: string | null, offset: number) =>
    ["pcapRows", captureId, filter, offset] as const,
  pcapDetail: (captureId: string, number: number) => ["pcapDetail", captureId, number] as const,
  pcapBytes: (captureId: string, number: number) => ["pcapBytes", captureId, number] as const,
  pcapOverview: (captureId: string) => ["pcapOverview", captureId] as const,
  pcapFindings: (captureId: string) => ["pcapFindings", captureId] as const,
  pcapFlows: (captureId: string) => ["pcapFlows", captureId] as const,
  pcapProtos: (captureId: string) => ["pcapProtos", captureId] as const,
  updaterCheck: ["updater", "check"],
} as const;
