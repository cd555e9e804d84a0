#!/usr/bin/env python3
"""Writes the connection lists the import tests read, one per source format,
as each tool writes them: hundreds of entries in nested folders, jump hosts,
key files, entries the import skips, and each format's own encoding."""

import pathlib

HERE = pathlib.Path(__file__).parent
SITES = ["Zürich", "Berlin/Mitte", "Lyon", "São Paulo", "Oslo"]
ROLES = ["core", "dist", "access", "fw"]


def ssh_config():
    out = ["# Network lab — kept by hand", "Include ~/.ssh/conf.d/*", "",
           "Host *", "  ServerAliveInterval 30", "  User nobody", "",
           "Host bastion bastion.lab", "  HostName 192.0.2.1", "  User jump",
           "  IdentityFile ~/.ssh/id_bastion", ""]
    n = 0
    for s, site in enumerate(SITES):
        slug = site.split("/")[0].lower().replace("ü", "u").replace("ã", "a").replace(" ", "-")
        for r, role in enumerate(ROLES):
            for i in range(15):
                n += 1
                name = f"{slug}-{role}{i + 1:02d}"
                out.append(f"Host {name} {name}.lab")
                out.append(f"  HostName 10.{s}.{r}.{i + 1}")
                if n % 3 == 0:
                    out.append("  User admin")
                elif n % 3 == 1:
                    out.append("  user netops")
                if n % 4 == 0:
                    out.append("  Port 2222")
                if n % 7 == 0:
                    out.append("  Port=0")
                if role != "core":
                    out.append("  ProxyJump bastion")
                if n % 5 == 0:
                    out.append("  IdentityFile ~/.ssh/lab_ed25519")
                    out.append("  IdentityFile ~/.ssh/ignored")
                if n % 11 == 0:
                    out.append("  Match exec \"true\"")
                    out.append("  ProxyCommand ssh -W %h:%p bastion")
                out.append("")
    out += ["Host *.lab !bastion", "  StrictHostKeyChecking yes", "",
            "Host legacy-jump", "  HostName = 192.0.2.9", "  ProxyJump none", "  Include extra.conf", ""]
    return ("\r\n".join(out) + "\r\n").encode("utf-8")


def csv_file():
    rows = ["name,host,port,username,vendor,group,key_path"]
    vendors = ["cisco_ios", "junos", "arista_eos", "Cisco IOS", ""]
    n = 0
    for s, site in enumerate(SITES):
        for r, role in enumerate(ROLES):
            for i in range(25):
                n += 1
                name = f"{site} {role} {i + 1}"
                host = f"172.{16 + s}.{r}.{i + 1}"
                port = ["22", "+2222", " 830 ", "0", "ssh"][n % 5]
                user = ["admin", "", "netops"][n % 3]
                key = "~/.ssh/site_rsa" if n % 6 == 0 else ""
                group = f"{site}/{role}"
                cells = [name, host, port, user, vendors[n % 5], group, key]
                if n % 40 == 0:
                    cells[1] = "  "
                if n % 33 == 0:
                    cells[0] = f'"{site}, ""{role}"" {i + 1}"'
                rows.append(",".join(c if c.startswith('"') or "," not in c else f'"{c}"' for c in cells))
    return ("\ufeff" + "\r\n".join(rows) + "\r\n").encode("utf-8")


def securecrt():
    def s(name, value):
        return f'\t<string name="{name}">{value}</string>'
    out = ['<?xml version="1.0" encoding="UTF-16" standalone="no"?>', '<VanDyke version="3.0">',
           '<key name="Credentials">',
           '<key name="Lab admins">', s("Username", "labadmin"),
           s("Identity Filename V2", "~/.ssh/lab_ecdsa"), s("SSH2 Authentications V2", "publickey,password"), '</key>',
           '<key name="RO">', s("Username", "viewer"), s("SSH2 Authentications V2", "keyboard-interactive"), '</key>',
           '</key>', '<key name="Sessions">',
           '<key name="Default">', s("Hostname", ""), s("Protocol Name", "SSH2"), '</key>',
           '<key name="Jump">', '<key name="bastion">', s("Hostname", "192.0.2.10"), s("Protocol Name", "SSH2"),
           '\t<dword name="[SSH2] Port">22</dword>', s("Username", "jump"), '</key>', '</key>']
    n = 0
    for si, site in enumerate(SITES):
        out.append(f'<key name="{site}">')
        for ri, role in enumerate(ROLES):
            out.append(f'<key name="{role}">')
            for i in range(20):
                n += 1
                out.append(f'<key name="{role}-{i + 1:02d}.{si}">')
                out.append(s("Hostname", f"10.{100 + si}.{ri}.{i + 1}"))
                out.append(s("Protocol Name", "Telnet" if n % 37 == 0 else "SSH2"))
                if n % 4 == 0:
                    out.append('\t<dword name="[SSH2] Port">2222</dword>')
                if n % 9 == 0:
                    out.append('\t<dword name="[SSH2] Port">0</dword>')
                out.append(s("Firewall Name", "Session:Jump/bastion" if role != "core" else "None"))
                if n % 3 == 0:
                    out.append(s("Credential Title", "Lab admins"))
                elif n % 3 == 1:
                    out.append(s("Credential Title", "RO"))
                    if n % 2 == 0:
                        out.append(s("Username", "ops"))
                else:
                    out.append(s("Username", "admin"))
                    out.append(s("SSH2 Authentications V2", "password,publickey"))
                out.append('</key>')
            out.append('</key>')
        out.append('</key>')
    out += ['</key>', '</VanDyke>']
    return ("\ufeff" + "\r\n".join(out) + "\r\n").encode("utf-16-le")


def mtputty():
    out = ['<?xml version="1.0" encoding="utf-16"?>', '<MTPutty version="1.0">', '<Servers>', '<Putty>']
    n = 0
    for si, site in enumerate(SITES):
        out.append(f'<Node Type="0"><DisplayName>{site}</DisplayName>')
        for ri, role in enumerate(ROLES):
            out.append(f'<Node Type="0"><DisplayName>{role}</DisplayName>')
            for i in range(18):
                n += 1
                host = f"10.{200 + si}.{ri}.{i + 1}"
                parts = [f'<Node Type="1">', f'<DisplayName>{role} {i + 1} ({site})</DisplayName>']
                if n % 10 == 0:
                    parts.append(f'<SavedSession>{role}-{i}</SavedSession>')
                elif n % 4 == 0:
                    parts.append(f'<CLParams>-ssh -pw Sup3r$ecret {host} -l ops -P 2022 -i ~/.ssh/mt_key</CLParams>')
                else:
                    parts.append(f'<ServerName>{host}</ServerName>')
                    parts.append(f'<Port>{["22", "0", "830", "x"][n % 4]}</Port>')
                    parts.append('<UserName>admin</UserName>' if n % 2 else '')
                    parts.append('<Password>c2VjcmV0</Password>' if n % 3 == 0 else '')
                parts.append(f'<PuttyConType>{"2" if n % 29 == 0 else "4"}</PuttyConType>')
                parts.append('</Node>')
                out.append("".join(parts))
            out.append('</Node>')
        out.append('</Node>')
    out += ['</Putty>', '</Servers>', '</MTPutty>']
    return ("\ufeff" + "\r\n".join(out) + "\r\n").encode("utf-16-le")


def mobaxterm():
    out = ["[Bookmarks]", "SubRep=", "ImgNum=42",
           "bastion= #109#0%192.0.2.20%22%jump%%-1%-1%%%%%0%0%0%_CurrentDrive_:\\Keys\\jump.ppk%%-1%0%0%0%%1080%%0%0%1"]
    n = 0
    section = 0
    for si, site in enumerate(SITES):
        for ri, role in enumerate(ROLES):
            section += 1
            out.append(f"[Bookmarks_{section}]")
            out.append(f"SubRep=Sites\\{site.replace('/', '__PIPE__')}\\{role}")
            out.append("ImgNum=41")
            for i in range(16):
                n += 1
                kind = "#109#0" if n % 23 else "#91#4"
                key = f"_CurrentDrive_:\\Keys\\{role}.pem" if n % 5 == 0 else ("nokey" if n % 7 == 0 else "")
                port = ["22", "", "0", "2222"][n % 4]
                user = "admin" if n % 2 else ""
                out.append(f"{role} {i + 1} ({site})= {kind}%10.{50 + si}.{ri}.{i + 1}%{port}%{user}%%-1%-1%%%%%0%0%0%{key}%%-1%0%0%0%%1080%%0%0%1")
    return ("\r\n".join(out) + "\r\n").encode("cp1252")


for name, data in [("ssh_config", ssh_config()), ("connections.csv", csv_file()),
                   ("securecrt.xml", securecrt()), ("mtputty.xml", mtputty()),
                   ("sessions.mxtsessions", mobaxterm())]:
    (HERE / name).write_bytes(data)
