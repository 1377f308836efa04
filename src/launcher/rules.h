#pragma once

#include <string>
#include <string_view>

namespace parlenza::launcher {

/**
 * True when an X display name ("host:display.screen") names a machine other than this one.
 * A display without a host, "unix", the loopback names and `localHostName` are local.
 */
bool displayNamesOtherHost(std::string_view display, std::string_view localHostName);

/** Whether a virtual machine's manufacturer names are matched with or without "kvm". */
enum class VmWords { Windows, Linux };

/**
 * True when `text`, compared without case, contains a virtual machine maker's name:
 * "vmware", "virtualbox", "qemu", "xen" or "microsoft corporation", and on Linux also "kvm".
 */
bool namesVirtualMachine(std::string_view text, VmWords words);

/**
 * The output of a Windows command as bytes: UTF-16LE output (which wmic writes when its output
 * does not go to a console) is narrowed, keeping ASCII characters; other output is kept as is.
 */
std::string narrowCommandOutput(std::string_view bytes);

/** True for 64 hexadecimal digits, in either case. */
bool isSha256Hex(std::string_view text);

}  // namespace parlenza::launcher
