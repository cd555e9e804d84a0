// How shells and serial ports are named in the sidebars.

export interface UsbLike {
  manufacturer?: string | null;
  product?: string | null;
  serial_number?: string | null;
}

/** "Manufacturer Product (serial)" from the USB data, else the port path. */
export function cableLabel(port: { port_path: string; usb?: UsbLike | null }): string {
  const usb = port.usb;
  if (!usb) return port.port_path;
  const { manufacturer: m, product: p, serial_number: sn } = usb;
  const name = m && p ? `${m} ${p}` : p || m || "USB serial";
  return sn ? `${name} (${sn})` : name;
}

/** The version number in a version text, else its first two words. */
export function shortVersion(version: string): string {
  const m = /\d[A-Za-z0-9_.]*/.exec(version);
  return m ? m[0] : version.split(/\s+/).filter(Boolean).slice(0, 2).join(" ");
}
