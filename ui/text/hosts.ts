/**
 * The host the native side sends feedback reports to (the update server's), named in the
 * feedback sheet's offline text. Keep it equal to the update server's base address that
 * the native build is configured with.
 */
export const k_update_host = 'updates.brimwick.app';
